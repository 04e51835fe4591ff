#!/bin/bash
# Runs a Windows program under Wine, on a display and in a prefix of the
# build's own, with one wineserver kept alive between programs.
#
#   wine-run.sh --start          start Xvfb (when there is no DISPLAY),
#                                wineserver and the prefix
#   wine-run.sh --stop           stop them again (the prefix stays)
#   wine-run.sh PROGRAM [ARGS]   run PROGRAM, starting what is missing
#
# ZT_WINE_STATE names the folder that holds the prefix and the session's
# files; by default it is the folder above PROGRAM's (build/win32 for
# build/win32/bin/x.exe).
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
mkdir -p "$session"

export WINEPREFIX=$state/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
# Without this wineboot offers to download Mono and Gecko (no test needs
# them), and winemenubuilder writes menu entries into the home folder.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}

alive() { [[ -s $1 ]] && kill -0 "$(cat "$1")" 2>/dev/null; }

# The display this session uses: the caller's, or the Xvfb started for it.
use_display() {
  if [[ -z ${DISPLAY:-} ]] && alive "$session/xvfb.pid" && [[ -s $session/display ]]; then
    export DISPLAY=:$(cat "$session/display")
  fi
}

start_xvfb() {
  rm -f "$session/display" "$session/xvfb.pid"
  # Detached and away from our output, so that ctest does not wait for it.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$session/display.new" 9>&- </dev/null >"$session/xvfb.log" 2>&1 &
  echo $! >"$session/xvfb.pid"
  for _ in $(seq 100); do
    if [[ -s $session/display.new ]] && grep -q $'\n' "$session/display.new"; then
      tr -d '\n' <"$session/display.new" >"$session/display"
      rm -f "$session/display.new"
      return 0
    fi
    alive "$session/xvfb.pid" || break
    sleep 0.1
  done
  echo "$0: Xvfb did not start; see $session/xvfb.log" >&2
  return 1
}

start() {
  use_display
  if [[ -z ${DISPLAY:-} ]]; then
    start_xvfb
    use_display
  fi
  mkdir -p "$WINEPREFIX"
  # -k0 signals nothing: it only says whether this prefix's server runs.
  wineserver -k0 2>/dev/null && return 0
  # -p: the server outlives each program, so that the next starts quickly.
  wineserver -p 9>&- </dev/null >"$session/wine.log" 2>&1
  # The first program of a server makes or updates the prefix and starts
  # its services (running wineboot as well would start them twice).
  wine cmd.exe /c exit 9>&- </dev/null >>"$session/wine.log" 2>&1
}

stop() {
  wineserver -k 2>/dev/null || true
  if alive "$session/xvfb.pid"; then
    kill "$(cat "$session/xvfb.pid")"
  fi
  rm -f "$session/xvfb.pid" "$session/display"
}

# Every start and stop is serialised: programs run in parallel under ctest.
exec 9>"$session/lock"
case $mode in
  start) flock 9; start ;;
  stop) flock 9; stop ;;
  run)
    flock 9
    start
    flock -u 9
    exec 9>&-
    exec wine "$@"
    ;;
esac
