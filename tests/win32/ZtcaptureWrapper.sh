#!/bin/bash
# scripts/ztcapture as a user runs it, in the suite's session: answers on
# standard output in lines that end with LF, windows listed and picked by a
# part of their title, the all-black warning, the scene on the second
# monitor, and the tool's exit status.
#   ZtcaptureWrapper.sh WRAPPER VERSION   (ZTCAPTURE_EXE and ZT_WINE_STATE set)
set -uo pipefail
wrapper=$1 version=$2
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "answers on standard output"
"$wrapper" --list-monitors 2>"$work/err" >"$work/out" || fail "--list-monitors: status $?"
for line in '\\.\DISPLAY1 0,0,1280,800 primary' '\\.\DISPLAY2 -1024,0,0,768'; do
  grep -qxF "$line" "$work/out" || fail "no line '$line' in: $(cat -A "$work/out")"
done
[[ ! -s $work/err ]] || fail "--list-monitors wrote to standard error: $(cat "$work/err")"
[[ $("$wrapper" --version 2>/dev/null) == "ztcapture $version" ]] || fail "--version"
"$wrapper" --help 2>/dev/null | grep -q '^Usage: ztcapture' || fail "--help is not on standard output"

echo "windows"
# No window of this suite is up now, but Wine may show one of its own.
"$wrapper" --list-windows >"$work/out" 2>"$work/err" || fail "--list-windows alone: status $?"
if [[ -s $work/out ]]; then
  [[ ! -s $work/err ]] || fail "--list-windows wrote to standard error: $(cat "$work/err")"
else
  [[ $(cat "$work/err") == "ztcapture: no visible top-level windows" ]] ||
    fail "--list-windows listed nothing and said: $(cat "$work/err")"
fi
scene='"ztcapture scene" 100,100,740,580'
"$wrapper" --scene --list-windows >"$work/out" || fail "--list-windows: status $?"
grep -Eqx "0x[0-9a-f]+ $scene" "$work/out" || fail "no scene window in: $(cat -A "$work/out")"
"$wrapper" gdi --scene --window SCENE --frames 1 2>"$work/err" >/dev/null ||
  fail "--window SCENE: status $?"
grep -qF 'ztcapture: gdi, window "ztcapture scene", 640x480, ' "$work/err" ||
  fail "--window SCENE did not capture the scene: $(cat "$work/err")"
# A second scene, in a run of its own, makes a part of the title ambiguous.
"$wrapper" gdi --scene --fps 4 --frames 120 >/dev/null 2>&1 &
other=$!
for _ in $(seq 60); do
  "$wrapper" --list-windows | grep -q "$scene" && break
  sleep 0.5
done
"$wrapper" gdi --scene --window scene --frames 1 2>"$work/err" >/dev/null
status=$?
kill "$other" 2>/dev/null
wait "$other" 2>/dev/null
[[ $status == 2 ]] || fail "an ambiguous --window: status $status, not 2"
if ! grep -qF 'ztcapture: 2 windows match "scene"' "$work/err" ||
  [[ $(grep -Ecx "  0x[0-9a-f]+ $scene" "$work/err") != 2 ]]; then
  fail "an ambiguous --window did not list both scenes: $(cat "$work/err")"
fi

echo "black frames"
"$wrapper" gdi --monitor DISPLAY2 --frames 2 2>"$work/err" >/dev/null || fail "DISPLAY2: status $?"
grep -q '^summary: .* warning="all frames black: no window is on the target' "$work/err" ||
  fail "no empty-desktop warning: $(cat "$work/err")"
"$wrapper" gdi --monitor DISPLAY2 --scene-monitor DISPLAY2 --frames 2 2>"$work/err" >/dev/null ||
  fail "the scene on DISPLAY2: status $?"
if ! grep -q '^summary: backend=gdi opened=yes frames=2 failures=0' "$work/err" ||
  grep -q 'all frames black' "$work/err"; then
  fail "the scene on DISPLAY2: $(cat "$work/err")"
fi
"$wrapper" printwindow --desktop --frames 2 2>"$work/err" >/dev/null || fail "printwindow: status $?"
grep -q '^summary: .* warning="all frames black: PrintWindow of the desktop window' "$work/err" ||
  fail "no PrintWindow warning: $(cat "$work/err")"
"$wrapper" gdi --scene --frames 2 2>"$work/err" >/dev/null || fail "gdi: status $?"
if ! grep -q '^summary: backend=gdi opened=yes frames=2 failures=0' "$work/err" ||
  grep -q 'all frames black' "$work/err"; then
  fail "gdi's scene: $(cat "$work/err")"
fi

echo "exit status"
"$wrapper" gdi --window "no such window" 2>"$work/err"
status=$?
[[ $status == 2 ]] || fail "a window that is not there: status $status, not 2"
grep -qx 'ztcapture: no window titled no such window (see --list-windows)' "$work/err" ||
  fail "a window that is not there: $(cat "$work/err")"
"$wrapper" gdi --rect 10,10,0,0 2>/dev/null
status=$?
[[ $status == 1 ]] || fail "a back end that did not open: status $status, not 1"
# Wine has no desktop duplication: the whole desktop through it does not
# open, and the automatic capturer falls back past it.
"$wrapper" dxgi --desktop --frames 1 2>"$work/err" >/dev/null
status=$?
[[ $status == 1 ]] || fail "dxgi --desktop: status $status, not 1: $(cat "$work/err")"
if ! grep -q '^ztcapture: dxgi could not open on -1024,0,1280,800$' "$work/err" ||
  ! grep -q '^summary: backend=dxgi opened=no' "$work/err"; then
  fail "dxgi --desktop: $(cat "$work/err")"
fi
"$wrapper" --desktop --frames 1 2>"$work/err" >/dev/null || fail "--desktop: status $?"
if ! grep -q '^summary: backend=auto active=[a-z0-9]* opened=yes frames=1 failures=0' "$work/err" ||
  grep -q 'active=dxgi' "$work/err"; then
  fail "--desktop: $(cat "$work/err")"
fi
"$wrapper" --arch win16 --version 2>/dev/null
status=$?
[[ $status == 2 ]] || fail "--arch win16: status $status, not 2"

((failures == 0))
