#!/bin/bash
# Runs a Windows program under Wine, on a desktop and in a prefix of the
# build's own, with one wineserver kept alive between programs.
#
#   wine-run.sh --start          start the session: its X server, wineserver
#                                and the prefix
#   wine-run.sh --stop           stop them again (the prefix stays)
#   wine-run.sh PROGRAM [ARGS]   run PROGRAM in the session, starting what is
#                                missing; a session that was started for
#                                programs alone stops when the last of them
#                                ends, and PROGRAM's exit status is kept
#
# ZT_WINE_STATE names the folder that holds the prefix and the session's
# files; by default it is the folder above PROGRAM's (build/win32 for
# build/win32/bin/x.exe). Making a new prefix, the script says so on
# standard error before anything else. ZT_WINE_ARCH (win32 or win64) is the prefix's
# architecture; by default that of the prefix already there, else PROGRAM's,
# else win32.
#
# ZT_WINE_DESKTOP is the desktop a session starts on:
#   two   (the default) X.Org with its dummy driver and two monitors: DUMMY0,
#         1280x800, the primary at (0, 0), and DUMMY1, 1024x768, left of it at
#         (-1024, 0)
#   four  the same X.Org server with two such pairs, the second below the
#         first: DUMMY2, 1280x800 at (0, 800), and DUMMY3, 1024x768 at
#         (-1024, 800); for benchmarks whose baselines need outputs of
#         their own
#   one   Xvfb with one 1280x1024 monitor
#   one:WIDTHxHEIGHT
#         Xvfb with one monitor of that size (one:1920x1080)
#   host  the caller's DISPLAY
# A session keeps the desktop it started on; a program that asks for another
# one fails (give it a ZT_WINE_STATE of its own).
set -euo pipefail

mode=run
case ${1:-} in
  --start) mode=start ;;
  --stop) mode=stop ;;
  '' ) echo "usage: $0 --start | --stop | PROGRAM [ARGS...]" >&2; exit 2 ;;
esac

state=${ZT_WINE_STATE:-}
if [[ -z $state ]]; then
  [[ $mode == run ]] || { echo "$0: ZT_WINE_STATE is not set" >&2; exit 2; }
  state=$(cd "$(dirname "$1")/.." && pwd)
fi
session=$state/wine-session
mkdir -p "$session/runs"

# The machine field of a PE file's header: 8664 for x86-64.
pe_machine() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null) || return 0
  od -An -tx2 -j$((header + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
export WINEPREFIX=$state/wineprefix
arch=${ZT_WINE_ARCH:-}
if [[ -z $arch ]]; then
  arch=win32
  if [[ -d $WINEPREFIX/drive_c/windows/syswow64 ]] ||
    [[ ! -d $WINEPREFIX/drive_c && $mode == run && -f $1 && $(pe_machine "$1") == 8664 ]]; then
    arch=win64
  fi
fi
export WINEARCH=$arch
# Debian's `wine` takes the 32-bit loader whenever wine32 is installed; a
# 64-bit prefix and its programs need the 64-bit one.
wine=wine
[[ $arch == win64 ]] && wine=/usr/lib/wine/wine64 && export WINELOADER=$wine
export WINEDEBUG=-all
# Without this wineboot offers to download Mono and Gecko (no test needs
# them), and winemenubuilder writes menu entries into the home folder.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}

wanted=${ZT_WINE_DESKTOP:-}
case ${wanted:-two} in
  two | four | one | host) ;;
  one:*)
    [[ ${wanted#one:} =~ ^[1-9][0-9]{0,4}x[1-9][0-9]{0,4}$ ]] ||
      { echo "$0: ZT_WINE_DESKTOP=one:WIDTHxHEIGHT, not '$wanted'" >&2; exit 2; } ;;
  *) echo "$0: ZT_WINE_DESKTOP is two, four, one, one:WIDTHxHEIGHT or host, not '$wanted'" >&2
    exit 2 ;;
esac

alive() { [[ -s $1 ]] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Stops the process whose id is in pidfile, and waits (a while) for it.
end_process() {
  alive "$1" || return 0
  local pid
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# The desktop of a session that runs, if any.
running_desktop() {
  [[ -s $session/desktop ]] || return 0
  local desktop
  desktop=$(cat "$session/desktop")
  if [[ $desktop == host ]] || alive "$session/x.pid"; then echo "$desktop"; fi
}

use_display() {
  if [[ $(cat "$session/desktop") != host ]]; then
    DISPLAY=:$(cat "$session/display")
    export DISPLAY
  fi
}

# Starts an X server (its command after the pid file) with -displayfd 3
# and waits until it takes connections.
start_x() {
  local display=$session/display
  rm -f "$display" "$display.new"
  # Detached and away from our output, so that ctest does not wait for it.
  setsid "$@" 3>"$display.new" 9>&- </dev/null >"$session/x.out" 2>&1 &
  echo $! >"$session/x.pid"
  for _ in $(seq 100); do
    if [[ -s $display.new ]] && grep -q $'\n' "$display.new"; then
      tr -d '\n' <"$display.new" >"$display"
      rm -f "$display.new"
      return 0
    fi
    alive "$session/x.pid" || return 1
    sleep 0.1
  done
  return 1
}

# The dummy driver has one screen of up to Virtual's size, on which xrandr
# lays out outputs; a wide monitor range lets it offer the common modes.
write_xorg_config() {
  mkdir -p "$session/xorg.conf.d"
  # The server reads this folder instead of /etc's; empty, it complains.
  echo '# nothing beyond ../xorg.conf' >"$session/xorg.conf.d/none.conf"
  cat >"$session/xorg.conf" <<'EOF'
Section "ServerFlags"
  # Neither the machine's own mouse and keyboard nor its GPUs.
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection

Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection

Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection

Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
EOF
}

two_monitors() {
  # X places DUMMY1 at x = 0 and the primary right of it; Wine puts the
  # primary at (0, 0), so DUMMY1 lies at negative x.
  local monitors
  timeout 10 xrandr --output DUMMY0 --mode 1280x800 --primary &&
    timeout 10 xrandr --addmode DUMMY1 1024x768 &&
    timeout 10 xrandr --output DUMMY1 --mode 1024x768 --left-of DUMMY0 &&
    monitors=$(timeout 10 xrandr --listmonitors) &&
    grep -Eq 'DUMMY0 1280/[0-9]+x800/[0-9]+\+1024\+0' <<<"$monitors" &&
    grep -Eq 'DUMMY1 1024/[0-9]+x768/[0-9]+\+0\+0' <<<"$monitors"
}

# The second pair below the first: Wine names them DISPLAY3 and DISPLAY4.
four_monitors() {
  local monitors
  two_monitors &&
    timeout 10 xrandr --addmode DUMMY2 1280x800 &&
    timeout 10 xrandr --output DUMMY2 --mode 1280x800 --pos 1024x800 &&
    timeout 10 xrandr --addmode DUMMY3 1024x768 &&
    timeout 10 xrandr --output DUMMY3 --mode 1024x768 --pos 0x800 &&
    monitors=$(timeout 10 xrandr --listmonitors) &&
    grep -Eq 'DUMMY2 1280/[0-9]+x800/[0-9]+\+1024\+800' <<<"$monitors" &&
    grep -Eq 'DUMMY3 1024/[0-9]+x768/[0-9]+\+0\+800' <<<"$monitors"
}

start_desktop() {
  local desktop=${wanted:-two}
  echo "$desktop" >"$session/desktop"
  if [[ $desktop == host ]]; then
    [[ -n ${DISPLAY:-} ]] || { echo "$0: ZT_WINE_DESKTOP=host needs DISPLAY" >&2; return 1; }
    return 0
  fi
  for _ in 1 2 3; do
    if [[ $desktop == one* ]]; then
      local size=${desktop#one:}
      [[ $desktop == one ]] && size=1280x1024
      start_x Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp && return 0
    else
      write_xorg_config
      if start_x Xorg -displayfd 3 -noreset -nolisten tcp -config "$session/xorg.conf" \
        -configdir "$session/xorg.conf.d" -logfile "$session/xorg.log"; then
        DISPLAY=:$(cat "$session/display") "${desktop}_monitors" && return 0
      fi
    fi
    end_process "$session/x.pid"
  done
  echo "$0: the '$desktop' desktop did not start; see the logs in $session" >&2
  return 1
}

start() {
  # Wine makes a prefix silently, and it is large: say where, first.
  [[ -d $WINEPREFIX/drive_c ]] ||
    echo "$0: making a $arch Wine prefix of some 0.6 GB (win32) or 1.3 GB (win64) in $WINEPREFIX" >&2
  local desktop
  desktop=$(running_desktop)
  if [[ -z $desktop ]]; then
    # A new desktop: a server of the prefix that outlived the old one
    # would still be drawing on that.
    wineserver -k 2>/dev/null || true
    start_desktop
  elif [[ -n $wanted && $wanted != "$desktop" ]]; then
    echo "$0: the session in $state runs on the '$desktop' desktop, not '$wanted'" >&2
    return 1
  fi
  use_display
  mkdir -p "$WINEPREFIX"
  # -k0 signals nothing: it only says whether this prefix's server runs.
  wineserver -k0 2>/dev/null && return 0
  # -p: the server outlives each program, so that the next starts quickly.
  wineserver -p 9>&- </dev/null >"$session/wine.log" 2>&1
  # The first program of a server makes or updates the prefix and starts
  # its services (running wineboot as well would start them twice).
  "$wine" cmd.exe /c exit 9>&- </dev/null >>"$session/wine.log" 2>&1
}

stop() {
  # -w: its programs are gone before the display is.
  if wineserver -k 2>/dev/null; then wineserver -w 2>/dev/null || true; fi
  end_process "$session/x.pid"
  rm -f "$session/x.pid" "$session/display" "$session/desktop" "$session/owner"
  rm -f "$session/runs/"*
}

# Whether a program other than this one still runs in the session.
other_runs() {
  local run
  for run in "$session/runs/"*; do
    [[ -e $run && $run != "$session/runs/$$" ]] || continue
    kill -0 "${run##*/}" 2>/dev/null && return 0
    rm -f "$run"
  done
  return 1
}

# After PROGRAM: the last program of a session started for programs alone
# stops it.
finish_run() {
  flock 9
  rm -f "$session/runs/$$"
  if [[ $(cat "$session/owner" 2>/dev/null) == programs ]] && ! other_runs; then stop; fi
}

# Every start and stop is serialised: programs run in parallel under ctest.
exec 9>"$session/lock"
case $mode in
  start)
    flock 9
    start
    # A session made for programs now stays for whoever started it.
    echo suite >"$session/owner"
    ;;
  stop) flock 9; stop ;;
  run)
    flock 9
    [[ -n $(running_desktop) ]] || echo programs >"$session/owner"
    touch "$session/runs/$$"
    trap finish_run EXIT
    child=
    trap '[[ -z $child ]] || kill "$child" 2>/dev/null; exit 143' TERM
    trap '[[ -z $child ]] || kill "$child" 2>/dev/null; exit 130' INT
    start
    flock -u 9
    # In the background so that a signal reaches the traps at once; the
    # program keeps this script's standard input.
    "$wine" "$@" <&0 9>&- &
    child=$!
    status=0
    wait "$child" || status=$?
    exit "$status"
    ;;
esac
