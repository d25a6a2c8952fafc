#!/usr/bin/env bash
# Sourced by scripts/test and by anyone who wants the test services in a shell:
#   source scripts/test-env.sh && start_test_services
# Each call gets its own display number and sound-server socket, so several
# runs can share one machine. The sound server is PulseAudio, or PipeWire
# serving the PulseAudio protocol when SOUND_SERVER=pipewire (its session
# manager needs a session bus: start it inside one).
#
# Run as a program inside the services, it restarts their sound server, or
# starts and stops another one of the same kind with the same devices whose
# socket is FOLDER/pulse/native:
#   scripts/test-env.sh restart-sound-server
#   scripts/test-env.sh start-sound-server FOLDER
#   scripts/test-env.sh stop-sound-server FOLDER

start_test_services() {
  TEST_RUNTIME=$(mktemp -d /tmp/korvorec-test.XXXXXX)
  export TEST_RUNTIME
  KORVOREC_TEST_ENV=$(realpath "${BASH_SOURCE[0]}")
  export KORVOREC_TEST_ENV

  # Display: Xvfb picks a free number and writes it to the fd.
  exec {xfd}<> <(:)
  Xvfb -displayfd "$xfd" -screen 0 1920x1080x24 +extension Composite +extension RANDR \
       -nolisten tcp >"$TEST_RUNTIME/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local num=""
  for _ in $(seq 100); do
    read -r -t 0.1 num <&"$xfd" && break
  done
  exec {xfd}>&-
  if [ -z "$num" ]; then echo "Xvfb did not start" >&2; cat "$TEST_RUNTIME/xvfb.log" >&2; return 1; fi
  export DISPLAY=":$num"
  start_desktop || return 1

  start_sound_server "${SOUND_SERVER:-pulseaudio}" || return 1

  # Settings, logs and recordings of the tests stay in the run's folder.
  export TMPDIR="$TEST_RUNTIME/tmp"
  mkdir -p "$TMPDIR"
  export XDG_RUNTIME_DIR="$TEST_RUNTIME/xdg"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  export HOME="$TEST_RUNTIME/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME/Videos"
  export QT_QPA_PLATFORM=xcb
  # The test desktop is an X11 session; the Wayland cases set up their own.
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE
}

# A desktop on $DISPLAY as users have one: a window manager that reparents
# windows into frames (openbox), a compositor (picom, xrender) and a tray
# host (trayer) on the bottom edge. Tests that need the bare server run on a
# private Xvfb of their own (testsupport::RunTestsOnOwnDisplay).
start_desktop() {
  local log="$TEST_RUNTIME/desktop.log"
  openbox --sm-disable >>"$log" 2>&1 &
  echo $! >>"$TEST_RUNTIME/desktop.pids"
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  picom --backend xrender --config /dev/null --no-fading-openclose >>"$log" 2>&1 &
  echo $! >>"$TEST_RUNTIME/desktop.pids"
  trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
         --SetPartialStrut true --transparent false --tint 0x303030 >>"$log" 2>&1 &
  echo $! >>"$TEST_RUNTIME/desktop.pids"
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
      xdotool search --class trayer >/dev/null 2>&1 &&
      xprop -root | grep -q '_NET_WORKAREA' && return 0
    sleep 0.1
  done
  echo "the test desktop did not start" >&2
  cat "$log" >&2
  return 1
}

# $1: pulseaudio or pipewire. Two null sinks, "spk" (the default) and "mic";
# two stand-in microphones, "mic_in" (the default) and "mic_in2", hear what
# is played into "mic". Its processes are listed in $TEST_RUNTIME/sound.pids.
start_sound_server() {
  export SOUND_SERVER="$1"
  mkdir -p "$TEST_RUNTIME/pulse"
  export PULSE_RUNTIME_PATH="$TEST_RUNTIME/pulse"
  export PULSE_STATE_PATH="$TEST_RUNTIME/pulse"
  export PULSE_SERVER="unix:$TEST_RUNTIME/pulse/native"
  local log="$TEST_RUNTIME/sound.log"
  case "$SOUND_SERVER" in
    pulseaudio)
      # Off the session bus, whose one name a second server could not take.
      env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --disable-shm=yes \
        -L "module-native-protocol-unix socket=$TEST_RUNTIME/pulse/native auth-anonymous=1" \
        >>"$log" 2>&1 &
      echo $! >>"$TEST_RUNTIME/sound.pids"
      ;;
    pipewire)
      export PIPEWIRE_RUNTIME_DIR="$TEST_RUNTIME/pipewire"
      mkdir -p -m 0700 "$PIPEWIRE_RUNTIME_DIR"
      pipewire >>"$log" 2>&1 &
      echo $! >>"$TEST_RUNTIME/sound.pids"
      wireplumber >>"$log" 2>&1 &
      echo $! >>"$TEST_RUNTIME/sound.pids"
      pipewire-pulse >>"$log" 2>&1 &
      echo $! >>"$TEST_RUNTIME/sound.pids"
      ;;
    *) echo "unknown sound server $SOUND_SERVER" >&2; return 1 ;;
  esac
  for _ in $(seq 300); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then echo "$SOUND_SERVER did not start" >&2; cat "$log" >&2; return 1; fi
  pactl load-module module-null-sink sink_name=spk rate=48000 channels=2 >/dev/null &&
  pactl load-module module-null-sink sink_name=mic rate=48000 channels=2 >/dev/null &&
  pactl load-module module-remap-source source_name=mic_in master=mic.monitor >/dev/null &&
  pactl load-module module-remap-source source_name=mic_in2 master=mic.monitor >/dev/null || return 1
  # The devices may show up a moment after their modules (seconds on a
  # loaded machine).
  for _ in $(seq 300); do
    pactl set-default-sink spk 2>/dev/null && pactl set-default-source mic_in 2>/dev/null &&
      pactl info | grep -q '^Default Source: mic_in$' && return 0
    sleep 0.1
  done
  echo "$SOUND_SERVER has no test devices" >&2
  return 1
}

# Whether a process still runs (an exited one may wait as a zombie for a
# parent that is busy).
sound_process_running() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}

stop_sound_server() {
  [ -f "${TEST_RUNTIME:-}/sound.pids" ] || return 0
  local pids pid
  pids=$(cat "$TEST_RUNTIME/sound.pids")
  rm -f "$TEST_RUNTIME/sound.pids"
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for pid in $pids; do
    for _ in $(seq 50); do
      sound_process_running "$pid" || break
      sleep 0.1
    done
    sound_process_running "$pid" && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# A headless GNOME session (gnome-shell on mutter, with XWayland, PipeWire
# and the desktop portals), for the "gnome" cases: the Wayland desktop of
# Debian 12 as users have it, all of it private to this run (runtime folder,
# session and system buses, display names). gnome-shell takes a tmpfs over
# /run/systemd in a mount namespace of its own: this machine has a systemd
# seats folder but no logind. Its processes are in two process groups, listed
# in $TEST_RUNTIME/gnome/gnome.pgid. Sets KORVOREC_GNOME_* for the tests: the
# XWayland display and its Xauthority, the Wayland display, the session bus
# and the runtime folder.
start_gnome_session() {
  if [ "$(id -u)" -ne 0 ] || ! command -v gnome-shell >/dev/null ||
     [ ! -x /usr/libexec/xdg-desktop-portal-gnome ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "no GNOME session: needs root, gnome-shell, xdg-desktop-portal-gnome and python3-pyatspi" >&2
    return 1
  fi
  local dir="$TEST_RUNTIME/gnome"
  mkdir -p "$dir/services" "$dir/home"
  mkdir -p -m 0700 "$dir/xdg"
  # Activated on demand: the accessibility bus and the permission store
  # (which keeps the screen-cast choices); nothing else of a full session.
  ln -s /usr/share/dbus-1/services/org.a11y.Bus.service \
        /usr/share/dbus-1/services/org.freedesktop.impl.portal.PermissionStore.service "$dir/services/"
  local kind
  for kind in system session; do
    cat >"$dir/$kind.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/$kind-bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  done
  local wayland="korvorec-wl-$$-$RANDOM"
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg" PIPEWIRE_RUNTIME_DIR="$dir/xdg"
    export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
    export XDG_CACHE_HOME="$dir/home/.cache"
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome XDG_SESSION_TYPE=wayland
    export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/session-bus"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system-bus"
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY PULSE_SERVER PIPEWIRE_REMOTE QT_QPA_PLATFORM
    exec setsid bash -c '
      echo $$ >>"$1/gnome.pgid"
      dbus-daemon --config-file="$1/system.conf" --nofork >>"$1/gnome.log" 2>&1 &
      dbus-daemon --config-file="$1/session.conf" --nofork >>"$1/gnome.log" 2>&1 &
      pipewire >>"$1/gnome.log" 2>&1 &
      for _ in $(seq 100); do
        [ -S "$1/session-bus" ] && [ -S "$1/system-bus" ] && [ -S "$1/xdg/pipewire-0" ] && break
        sleep 0.05
      done
      wireplumber >>"$1/gnome.log" 2>&1 &
      unshare -m --propagation private sh -c "if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd || exit 1; fi
        exec gnome-shell \
        --headless --virtual-monitor 1920x1080 --wayland --wayland-display $2" >>"$1/shell.log" 2>&1 &
      wait' bash "$dir" "$wayland" </dev/null >/dev/null 2>&1
  ) &
  # Ready once XWayland answers and the shell serves its screen casts.
  local display="" auth="" bus="unix:path=$dir/session-bus"
  shell_ready() {
    display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$dir/shell.log" 2>/dev/null | tail -n 1)
    auth=$(ls "$dir/xdg"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1)
    [ -n "$display" ] && [ -n "$auth" ] &&
      DISPLAY="$display" XAUTHORITY="$auth" xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 &&
      DBUS_SESSION_BUS_ADDRESS="$bus" gdbus introspect --session -d org.gnome.Mutter.ScreenCast \
        -o /org/gnome/Mutter/ScreenCast >/dev/null 2>&1
  }
  if ! poll 300 shell_ready; then
    echo "the GNOME session did not start" >&2
    tail -n 20 "$dir/shell.log" >&2
    return 1
  fi
  # The portals, once the shell is there to serve them.
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg" PIPEWIRE_RUNTIME_DIR="$dir/xdg"
    export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=memory
    export DBUS_SESSION_BUS_ADDRESS="$bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system-bus"
    # XWayland too: a dialog over an X11 program's window goes there.
    export WAYLAND_DISPLAY="$wayland" DISPLAY="$display" XAUTHORITY="$auth"
    unset PULSE_SERVER PIPEWIRE_REMOTE
    exec setsid bash -c '
      echo $$ >>"$1/gnome.pgid"
      # Its dialog does not survive a program that leaves under it (43.1):
      # one case that does so leaves the next ones a portal.
      while :; do /usr/libexec/xdg-desktop-portal-gnome >>"$1/portal.log" 2>&1; sleep 0.2; done &
      sleep 0.5
      /usr/libexec/xdg-desktop-portal >>"$1/portal.log" 2>&1 &
      wait' bash "$dir" </dev/null >/dev/null 2>&1
  ) &
  portal_ready() {
    DBUS_SESSION_BUS_ADDRESS="$bus" gdbus introspect --session -d org.freedesktop.portal.Desktop \
      -o /org/freedesktop/portal/desktop 2>/dev/null | grep -q 'org.freedesktop.portal.ScreenCast'
  }
  if ! poll 200 portal_ready; then
    echo "the GNOME session's portal did not start" >&2
    tail -n 20 "$dir/portal.log" >&2
    return 1
  fi
  export KORVOREC_GNOME_DISPLAY="$display" KORVOREC_GNOME_XAUTHORITY="$auth"
  export KORVOREC_GNOME_WAYLAND="$wayland" KORVOREC_GNOME_BUS="$bus" KORVOREC_GNOME_RUNTIME="$dir/xdg"
}

# Runs a command every 0.1 s, at most $1 times, until it succeeds.
poll() {
  local times=$1
  shift
  for _ in $(seq "$times"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

stop_gnome_session() {
  [ -f "${TEST_RUNTIME:-}/gnome/gnome.pgid" ] || return 0
  local pgids pgid
  pgids=$(cat "$TEST_RUNTIME/gnome/gnome.pgid")
  rm -f "$TEST_RUNTIME/gnome/gnome.pgid"
  for pgid in $pgids; do kill -TERM -- "-$pgid" 2>/dev/null; done
  for pgid in $pgids; do
    for _ in $(seq 50); do
      kill -0 -- "-$pgid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pgid" 2>/dev/null
  done
  unset KORVOREC_GNOME_DISPLAY KORVOREC_GNOME_XAUTHORITY KORVOREC_GNOME_WAYLAND KORVOREC_GNOME_BUS \
        KORVOREC_GNOME_RUNTIME
  return 0
}

stop_test_services() {
  stop_gnome_session
  stop_sound_server
  [ -f "${TEST_RUNTIME:-}/desktop.pids" ] && kill $(cat "$TEST_RUNTIME/desktop.pids") 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  [ -n "${TEST_RUNTIME:-}" ] && rm -rf "$TEST_RUNTIME"
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    restart-sound-server)
      [ -n "${TEST_RUNTIME:-}" ] || { echo "not inside the test services" >&2; exit 1; }
      stop_sound_server
      start_sound_server "${SOUND_SERVER:-pulseaudio}" </dev/null
      ;;
    start-sound-server|stop-sound-server)
      [ -n "${TEST_RUNTIME:-}" ] && [ -d "${2:-}" ] || { echo "$1 FOLDER, inside the test services" >&2; exit 1; }
      TEST_RUNTIME=$(realpath "$2")
      if [ "$1" = start-sound-server ]; then
        start_sound_server "${SOUND_SERVER:-pulseaudio}" </dev/null
      else
        stop_sound_server
      fi
      ;;
    *) echo "usage: $0 restart-sound-server | start-sound-server FOLDER | stop-sound-server FOLDER" >&2; exit 2 ;;
  esac
fi
