#!/usr/bin/env bash
# A later start brings back the window of a Ketravo started minimised without a tray (Xvfb with
# openbox), also while the start-up update question is open over it: the window manager's own
# state of the window (WM_STATE) must say Normal, not only Qt's.
# Usage: second_start_on_screen.sh KETRAVO
set -euo pipefail
program="$1"
source "$(dirname "$0")/on_screen.sh"
require_tools Xvfb openbox xprop xdotool

# The update description, naming a version other than ours, on a free loopback port.
mkdir -p "$work/www" "$work/home" "$work/windir" "$work/softkey"
mkdir -m 700 "$work/run"
printf '[EXE_FILE]\r\nVerNum=99.0.0\r\n' > "$work/www/version.ini"
(cd "$work/www" && exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 > "$work/http.out" 2>&1) &
pids+=($!)
wait_until 'grep -q "port [0-9]" "$work/http.out"'
http_port="$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/http.out" | head -n1)"
printf '[UPDATE]\r\nSTATE=1\r\n[INI_FILE]\r\nFileUrl=http://127.0.0.1:%s/version.ini\r\n' "$http_port" \
  > "$work/home/QUVOconfig.ini"

start_display

# The xcb platform's D-Bus connection keeps a buffer to the end: the suppressions given and that.
{ [[ "${LSAN_OPTIONS:-}" =~ suppressions=([^:]*) ]] && cat "${BASH_REMATCH[1]}"; echo "leak:libdbus-1.so"; } \
  > "$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp"
export KETRAVO_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" KETRAVO_WINDIR="$work/windir" \
  SOFTKEY_HOME="$work/softkey" QT_QPA_PLATFORM=xcb
"$program" hidden --port 0 > "$work/first.out" 2> "$work/first.err" &
first=$!
pids+=($first)

# The window manager's state of the program's window ("Normal", "Iconic"), by its title.
wm_state() {
  local window
  for window in $(xdotool search --name '^Ketravo$'); do
    xprop -id "$window" WM_STATE | sed -n 's/.*window state: *//p'
  done | head -n1
}
wait_until '[[ "$(wm_state)" == Iconic ]]'
wait_until 'xdotool search --onlyvisible --name "^Velto证书管理$" > /dev/null' 180

"$program" > "$work/second.out" 2> "$work/second.err"
grep -q "already running; its window was shown" "$work/second.out" || { cat "$work/second.out"; exit 1; }
wait_until '[[ "$(wm_state)" == Normal ]]'
# The question is still there, over the window.
xdotool search --onlyvisible --name "^Velto证书管理$" > /dev/null
kill -TERM "$first"
status=0; wait "$first" || status=$?
(( status == 0 )) || { echo "ketravo ended with $status"; tail -30 "$work/first.err"; exit 1; }
echo "the window came back over the update question"
