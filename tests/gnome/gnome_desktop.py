#!/usr/bin/python3
"""Drives the test GNOME session as a user does, for the gnome cases: the real
pointer and keys through mutter's org.gnome.Mutter.RemoteDesktop, the screen
cast portal's dialog through AT-SPI, screenshots through the shell.

    gnome_desktop.py        (DBUS_SESSION_BUS_ADDRESS: the session's bus)

Reads one command a line and answers each with one line, "ok ..." or
"error ...":
    move X Y             the pointer to X, Y of the primary monitor
    click X Y            a left click there
    key KEYSYM           a key pressed and released (X keysym, decimal)
    share [N]            waits for the portal's dialog, picks its Nth entry
                         (monitor or window, 0 by default) and shares it
    cancel               waits for the portal's dialog and cancels it
    dialogs              how many portal dialogs have been shown so far
    shot FILE            a screenshot of the whole desktop into FILE (PNG)
"""

import sys
import time

import pyatspi
from gi.repository import Gio, GLib

MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
BTN_LEFT = 0x110
DIALOG_APP = "xdg-desktop-portal-gnome"
DIALOG_WAIT_S = 30


class Desktop:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        # The shell takes screenshots for a few known callers only.
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", GLib.Variant("(su)", ("org.gnome.Screenshot", 4)),
                           None, 0, -1, None)
        # A remote-desktop session with a cast of the primary monitor, whose
        # stream places absolute pointer motion.
        self.rd = self.call(MUTTER_RD, "/org/gnome/Mutter/RemoteDesktop", MUTTER_RD,
                            "CreateSession", None)[0]
        rd_id = self.bus.call_sync(MUTTER_RD, self.rd, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (MUTTER_RD + ".Session", "SessionId")),
                                   None, 0, -1, None).unpack()[0]
        cast = self.call(MUTTER_SC, "/org/gnome/Mutter/ScreenCast", MUTTER_SC, "CreateSession",
                         GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                                   GLib.Variant("s", rd_id)},)))[0]
        self.stream = self.call(MUTTER_SC, cast, MUTTER_SC + ".Session", "RecordMonitor",
                                GLib.Variant("(sa{sv})", ("", {})))[0]
        self.call(MUTTER_RD, self.rd, MUTTER_RD + ".Session", "Start", None)
        self.key(0xff1b)  # out of the overview the shell starts in
        self.dialogs = 0
        self.dialog_shown = False

    def call(self, name, path, iface, method, params):
        result = self.bus.call_sync(name, path, iface, method, params, None, 0, 10000, None)
        return result.unpack() if result else None

    def rd_call(self, method, params):
        self.call(MUTTER_RD, self.rd, MUTTER_RD + ".Session", method, params)

    def move(self, x, y):
        self.rd_call("NotifyPointerMotionAbsolute",
                     GLib.Variant("(sdd)", (self.stream, float(x), float(y))))

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.05)
        for state in (True, False):
            self.rd_call("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, state)))
            time.sleep(0.05)

    def key(self, keysym):
        for state in (True, False):
            self.rd_call("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, state)))
            time.sleep(0.05)

    def shot(self, path):
        self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                  "org.gnome.Shell.Screenshot", "Screenshot",
                  GLib.Variant("(bbs)", (True, False, path)))

    # The portal's dialog, through AT-SPI.
    def dialog(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.name != DIALOG_APP:
                    continue
                for frame in app:
                    if frame.getState().contains(pyatspi.STATE_SHOWING):
                        return frame
            except Exception:  # an application that went meanwhile
                continue
        return None

    def note_dialog(self):
        shown = self.dialog() is not None
        if shown and not self.dialog_shown:
            self.dialogs += 1
        self.dialog_shown = shown
        return True

    def wait_dialog(self):
        deadline = time.monotonic() + DIALOG_WAIT_S
        while time.monotonic() < deadline:
            frame = self.dialog()
            if frame is not None:
                self.note_dialog()
                return frame
            time.sleep(0.1)
        raise RuntimeError("no portal dialog")

    def find(self, node, role, depth=0):
        found = []
        if depth > 30:
            return found
        try:
            if node.getRole() == role:
                found.append(node)
            for child in node:
                found += self.find(child, role, depth + 1)
        except Exception:
            pass
        return found

    def press(self, frame, label):
        for button in self.find(frame, pyatspi.ROLE_PUSH_BUTTON):
            if button.name.replace("_", "").split(" ")[0] == label:
                deadline = time.monotonic() + 5
                while not button.getState().contains(pyatspi.STATE_SENSITIVE):
                    if time.monotonic() > deadline:
                        raise RuntimeError(label + " stays disabled")
                    time.sleep(0.05)
                button.queryAction().doAction(0)
                return
        raise RuntimeError("no button " + label)

    def share(self, index=0):
        frame = self.wait_dialog()
        items = self.find(frame, pyatspi.ROLE_LIST_ITEM)
        if index >= len(items):
            raise RuntimeError("the dialog lists %d entries" % len(items))
        items[index].parent.querySelection().selectChild(items[index].getIndexInParent())
        self.press(frame, "Share")
        return items[index].name

    def cancel(self):
        self.press(self.wait_dialog(), "Cancel")

    def handle(self, line):
        words = line.split()
        if not words:
            return ""
        command, args = words[0], words[1:]
        if command == "move":
            self.move(*map(float, args))
        elif command == "click":
            self.click(*map(float, args))
        elif command == "key":
            self.key(int(args[0]))
        elif command == "share":
            return self.share(int(args[0]) if args else 0)
        elif command == "cancel":
            self.cancel()
        elif command == "dialogs":
            self.note_dialog()
            return str(self.dialogs)
        elif command == "shot":
            self.shot(args[0])
        else:
            raise RuntimeError("unknown command " + command)
        return ""


def main():
    desktop = Desktop()
    loop = GLib.MainLoop()
    # Dialogs are counted as they come, between commands too.
    GLib.timeout_add(100, desktop.note_dialog)

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            answer = "ok " + desktop.handle(line)
        except Exception as e:  # told to the test, which fails with it
            answer = "error " + str(e).replace("\n", " ")
        sys.stdout.write(answer.rstrip() + "\n")
        sys.stdout.flush()
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
