#!/usr/bin/env bash
# The About box in a real X window: under Xvfb, the dialog "About Replicor" appears with a
# 382 x 201 client area, a click on the site link starts xdg-open with the site's address, Enter
# closes it; shown again, Esc closes it. Screenshots of the dialog and of the design-time face
# are saved in the output folder. Exit 77 (skipped) where xvfb-run or xdotool is missing.
#
#   about_window_test.sh PROGRAM OUTPUT_DIR WEB_SITE
set -euo pipefail

program=$1
out=$2
site=$3

if [[ ${ABOUT_WINDOW_INSIDE_XVFB:-} != 1 ]]; then
  for tool in xvfb-run xdotool xauth; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: $tool is not installed"
      exit 77
    fi
  done
  rm -rf "$out"
  mkdir -p "$out"
  ABOUT_WINDOW_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits (up to 20 s) until a command succeeds.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The window with this exact title, once it is mapped.
find_window() {
  timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}

screenshot() {
  if command -v import >/dev/null; then
    import -window "$1" "$2" || echo "note: no screenshot ($2)"
  elif command -v xwd >/dev/null; then
    xwd -silent -id "$1" -out "${2%.png}.xwd" || echo "note: no screenshot ($2)"
  fi
}

# A fake xdg-open records what it was asked to open, and from where.
mkdir -p "$out/bin"
cat >"$out/bin/xdg-open" <<SCRIPT
#!/bin/sh
{ pwd; printf '%s\n' "\$@"; } >"$out/opened.tmp" && mv "$out/opened.tmp" "$out/opened.txt"
SCRIPT
chmod +x "$out/bin/xdg-open"

PATH="$out/bin:$PATH" "$program" about >"$out/about.log" 2>&1 &
about_pid=$!
trap 'kill "$about_pid" 2>/dev/null || true' EXIT

window=$(find_window "About Replicor") || fail "the About box did not appear"
[[ -n $window ]] || fail "the About box did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "About box: window $window, ${WIDTH} x ${HEIGHT}"
[[ $WIDTH == 382 && $HEIGHT == 201 ]] || fail "client area ${WIDTH} x ${HEIGHT}, expected 382 x 201"

if command -v xprop >/dev/null; then
  props=$(xprop -id "$window")
  grep -q "_NET_WM_WINDOW_TYPE_DIALOG" <<<"$props" || fail "not marked as a dialog"
  grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$props" || fail "not kept out of the task bar"
  grep -q 'WM_NORMAL_HINTS' <<<"$props" || fail "no size hints"
  xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified minimum size: 382 by 201" ||
    fail "the frame is not fixed"
  xprop -id "$window" WM_NORMAL_HINTS | grep -q "program specified maximum size: 382 by 201" ||
    fail "the frame is not fixed"
fi

sleep 0.5  # let the first paint finish before the picture is taken
screenshot "$window" "$out/about-box.png"

# lblSite sits at (98, 100) pixels: a click on it opens the web site from "/".
xdotool mousemove --window "$window" 110 106 click 1
wait_for test -s "$out/opened.txt" || fail "the site link did not start xdg-open"
mapfile -t opened <"$out/opened.txt"
[[ ${opened[0]} == / ]] || fail "xdg-open ran in ${opened[0]}, expected /"
[[ ${opened[1]} == "$site" ]] || fail "xdg-open got '${opened[1]}', expected '$site'"
echo "site link: xdg-open $site from /"

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers Return
wait_for grep -q "closed 1" "$out/about.log" || fail "Enter did not close the About box"
echo "Enter closed it"

window=$(find_window "About Replicor") || fail "the About box did not appear again"
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ $WIDTH == 382 && $HEIGHT == 201 ]] || fail "client area ${WIDTH} x ${HEIGHT} the second time"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers Escape
wait_for grep -q "closed 2" "$out/about.log" || fail "Esc did not close the About box"
echo "Esc closed it"

status=0
wait "$about_pid" || status=$?
trap - EXIT
[[ $status == 0 ]] || fail "the program ended with status $status: $(cat "$out/about.log")"

# The design-time face in a designer's form.
"$program" face >"$out/face.log" 2>&1 &
face_pid=$!
trap 'kill "$face_pid" 2>/dev/null || true' EXIT
window=$(find_window "Form1 \\(design\\)") || fail "the designer's form did not appear"
wait_for grep -q "face 32x32" "$out/face.log" || fail "the face is not 32 x 32: $(cat "$out/face.log")"
sleep 0.5
screenshot "$window" "$out/design-time-face.png"
kill "$face_pid"
wait "$face_pid" 2>/dev/null || true
trap - EXIT

echo "PASS"
