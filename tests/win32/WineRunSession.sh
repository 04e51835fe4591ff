#!/bin/bash
# cmake/wine-run.sh's session: a program run on its own stops what was
# started for it, not while another program still runs there, and keeps its
# exit status; a session started with --start outlives its programs; a
# session has the desktop it was asked for, and keeps it.
#   WineRunSession.sh WINE_RUN STATE_DIR ZTCAPTURE_EXE
set -uo pipefail
wine_run=$1
export ZT_WINE_STATE=$2
ztcapture=$3
prefix=$ZT_WINE_STATE/wineprefix
session=$ZT_WINE_STATE/wine-session
mkdir -p "$ZT_WINE_STATE"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

x_pid() { cat "$session/x.pid" 2>/dev/null; }
server_runs() { WINEPREFIX=$prefix wineserver -k0 2>/dev/null; }
session_runs() { [[ -n $(x_pid) ]] && kill -0 "$(x_pid)" 2>/dev/null && server_runs; }
# Whatever is left: the X server reads its configuration from the session
# folder, Wine's processes have the prefix in their environment.
leftovers() {
  pgrep -a -f "$session/xorg.conf"
  grep -lsx -z "WINEPREFIX=$prefix" /proc/[0-9]*/environ
}
all_gone() {
  ! kill -0 "$1" 2>/dev/null || fail "the X server $1 still runs"
  ! server_runs || fail "the prefix's wineserver still runs"
  local left
  left=$(leftovers)
  [[ -z $left ]] || fail "left running: $left"
}

"$wine_run" --stop
# ztcapture first: its build, 32- or 64-bit, gives the prefix its kind.
echo "the desktops"
monitors() { "$wine_run" "$ztcapture" --list-monitors 2>&1 | tr -d '\r' | grep DISPLAY; }
shown=$(monitors)
[[ $shown == $'\\\\.\\DISPLAY1 0,0,1280,800 primary\n\\\\.\\DISPLAY2 -1024,0,0,768' ]] ||
  fail "the default desktop shows: $shown"
one_monitor='\\.\DISPLAY1 0,0,'
for case in one:1280,1024 one:640x480:640,480; do
  desktop=${case%:*}
  shown=$(ZT_WINE_DESKTOP=$desktop monitors)
  [[ $shown == "$one_monitor${case##*:} primary" ]] || fail "the $desktop desktop shows: $shown"
done
for desktop in one:640 one:0x480 one:640x480x24 one:123456x480; do
  ZT_WINE_DESKTOP=$desktop "$wine_run" cmd.exe /c exit 0 2>/dev/null
  status=$?
  [[ $status == 2 ]] || fail "ZT_WINE_DESKTOP=$desktop gave $status, not 2"
done

echo "a program on its own, with a second one beside it for a while"
fifo=$(mktemp -u)
mkfifo "$fifo"
# The first waits for a line on its standard input (which it keeps).
"$wine_run" cmd.exe /c "set /p line= & exit 5" <"$fifo" &
first=$!
exec 3>"$fifo"
for _ in $(seq 600); do
  session_runs && break
  sleep 0.1
done
session_runs || fail "no session came up for the first program"
x=$(x_pid)
"$wine_run" cmd.exe /c exit 7
status=$?
[[ $status == 7 ]] || fail "the second program's status is $status, not 7"
session_runs || fail "the session stopped while the first program still ran"
echo go >&3
exec 3>&-
wait "$first"
status=$?
[[ $status == 5 ]] || fail "the first program's status is $status, not 5"
all_gone "$x"
rm -f "$fifo"

echo "a session started with --start"
"$wine_run" --start || fail "--start failed"
x=$(x_pid)
"$wine_run" cmd.exe /c exit 0 || fail "a program in the started session failed"
session_runs || fail "the started session stopped with its program"
ZT_WINE_DESKTOP=one "$wine_run" cmd.exe /c exit 0 2>/dev/null &&
  fail "a program that asked for one monitor ran on the two-monitor session"
"$wine_run" --stop
all_gone "$x"

((failures == 0))
