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
    share [N|TEXT] [forget]
                         waits for the portal's dialog, picks its Nth entry
                         (monitor or window, 0 by default) or the one named
                         with TEXT and shares it; with forget, unticked
                         "Remember this selection" first
    cancel               waits for the portal's dialog and cancels it
    cancel-shown         cancels the portal's dialog if one is up
    dialogs              how many portal dialogs have been shown so far
    shot FILE            a screenshot of the whole desktop into FILE (PNG)
    add-monitor W H      a second monitor of this size, right of the first,
                         for as long as this driver runs
    window W H           a window titled "korvorec-test-window" (a Wayland
                         program's), its inside of this size in RGB 64 96 128
                         with a small white square moving along its top
    resize W H           that window's inside to this size
    close-window         that window closed
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
import pyatspi  # noqa: E402
from gi.repository import Gio, GLib, Gtk  # noqa: E402

MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
BTN_LEFT = 0x110
DIALOG_APP = "xdg-desktop-portal-gnome"
DIALOG_WAIT_S = 30
WINDOW_TITLE = "korvorec-test-window"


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
        self.window = None
        self.monitor_feed = None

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

    def share(self, which="0", forget=False):
        frame = self.wait_dialog()
        if forget:
            # The box takes no action through AT-SPI: it is clicked.
            for box in self.find(frame, pyatspi.ROLE_CHECK_BOX):
                if box.getState().contains(pyatspi.STATE_CHECKED):
                    self.click_in_dialog(box)
                    deadline = time.monotonic() + 3
                    while box.getState().contains(pyatspi.STATE_CHECKED):
                        if time.monotonic() > deadline:
                            raise RuntimeError("the box stays ticked")
                        time.sleep(0.05)
        # Windows may come into the list a moment after the dialog.
        deadline = time.monotonic() + 5
        while True:
            items = self.find(frame, pyatspi.ROLE_LIST_ITEM)
            if which.isdigit():
                chosen = items[int(which)] if int(which) < len(items) else None
            else:
                chosen = next((i for i in items if which in self.text_of(i)), None)
            if chosen is not None or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if chosen is None:
            raise RuntimeError("no entry %s among %s" % (which, [self.text_of(i) for i in items]))
        chosen.parent.querySelection().selectChild(chosen.getIndexInParent())
        self.press(frame, "Share")
        return self.text_of(chosen)

    # A click on a part of the dialog, which is an X11 window over ours
    # (its shadow inside the window's edges).
    def click_in_dialog(self, node):
        run = lambda *argv: subprocess.run(argv, capture_output=True, text=True).stdout
        window = run("xdotool", "search", "--onlyvisible", "--name", "^Screen Share$").split()
        if not window:
            raise RuntimeError("the dialog is no X11 window")
        out = run("xdotool", "getwindowgeometry", "--shell", window[0])
        at = dict(l.split("=", 1) for l in out.splitlines() if "=" in l)
        shadow = run("xprop", "-id", window[0], "_GTK_FRAME_EXTENTS").split("=")[-1].split(",")
        left, top = (int(shadow[0]), int(shadow[2])) if len(shadow) == 4 else (0, 0)
        e = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        self.click(int(at["X"]) + left + e.x + e.width // 2,
                   int(at["Y"]) + top + e.y + e.height // 2)

    def text_of(self, node):
        return " ".join([node.name] + [l.name for l in self.find(node, pyatspi.ROLE_LABEL)])

    # A second monitor: mutter makes one for a virtual stream that is read.
    def add_monitor(self, width, height):
        sc = MUTTER_SC
        session = self.call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
                            GLib.Variant("(a{sv})", ({},)))[0]
        stream = self.call(sc, session, sc + ".Session", "RecordVirtual",
                           GLib.Variant("(a{sv})", ({},)))[0]
        nodes = []
        self.bus.signal_subscribe(sc, sc + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                                  lambda *a: nodes.append(a[5].unpack()[0]), None)
        self.call(sc, session, sc + ".Session", "Start", None)
        self.pump(lambda: nodes)
        if not nodes:
            raise RuntimeError("no virtual monitor stream")
        self.monitor_feed = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % nodes[0], "!",
             "video/x-raw,width=%d,height=%d" % (width, height), "!", "fakesink"],
            stdout=subprocess.DEVNULL)
        self.pump(lambda: self.monitor_count() == 2)
        if self.monitor_count() != 2:
            raise RuntimeError("the second monitor did not come")

    def monitor_count(self):
        out = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True).stdout
        return len(out.splitlines()) - 1

    def pump(self, done, seconds=10):
        deadline = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while not done() and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.02)

    # A Wayland program's window: a white square of 16 pixels moves along
    # its top edge, so that the desktop casts a picture after another.
    def open_window(self, width, height):
        self.window = Gtk.Window(title=WINDOW_TITLE)
        area = Gtk.DrawingArea()
        area.set_size_request(width, height)
        step = [0]

        def draw(widget, cr):
            cr.set_source_rgb(64 / 255, 96 / 255, 128 / 255)
            cr.paint()
            cr.set_source_rgb(1, 1, 1)
            cr.rectangle(step[0] % max(1, widget.get_allocated_width() - 16), 0, 16, 16)
            cr.fill()
            return False

        def tick():
            step[0] += 8
            area.queue_draw()
            return self.window is not None

        area.connect("draw", draw)
        GLib.timeout_add(50, tick)
        self.window.add(area)
        self.window.set_resizable(True)
        self.window.show_all()
        self.pump(lambda: self.window.get_mapped(), 5)
        self.pump(lambda: False, 0.5)

    def resize(self, width, height):
        area = self.window.get_child()
        area.set_size_request(width, height)
        self.window.resize(width, height)
        self.pump(lambda: area.get_allocated_width() == width, 5)

    def cancel(self):
        self.press(self.wait_dialog(), "Cancel")

    def cancel_shown(self):
        frame = self.dialog()
        if frame is not None:
            self.press(frame, "Cancel")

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
            return self.share(args[0] if args else "0", "forget" in args[1:])
        elif command == "cancel":
            self.cancel()
        elif command == "cancel-shown":
            self.cancel_shown()
        elif command == "dialogs":
            self.note_dialog()
            return str(self.dialogs)
        elif command == "shot":
            self.shot(args[0])
        elif command == "add-monitor":
            self.add_monitor(int(args[0]), int(args[1]))
        elif command == "window":
            self.open_window(int(args[0]), int(args[1]))
        elif command == "resize":
            self.resize(int(args[0]), int(args[1]))
        elif command == "close-window":
            self.window.destroy()
            self.window = None
            self.pump(lambda: False, 0.3)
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
    try:
        loop.run()
    finally:
        if desktop.monitor_feed:
            desktop.monitor_feed.terminate()
            desktop.monitor_feed.wait()


if __name__ == "__main__":
    sys.exit(main())
