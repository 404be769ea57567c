#!/usr/bin/env bash
# The library's certificate dialog on a real X display (Xvfb with openbox):
# - read back from the screen as screen sharing and recorders read it (the root window's image, by
#   `import` and by `xwd -root`): whole over Ketravo's window;
# - opened for a page while a browser (Chromium) holds the keyboard, with Ketravo's window shown or
#   minimised: it comes up above, takes the keyboard, and Enter takes
#   the certificate once the dialog is awake.
# Usage: dialog_on_screen.sh KETRAVO KETRAVO_SERVICE ANNOUNCER_LIBRARY FIXTURE_HOME ARTIFACTS_DIR
set -euo pipefail
program="$1"
service="$2"
announcer="$3"
fixture_home="$4"
artifacts="$5"
source "$(dirname "$0")/on_screen.sh"
require_tools Xvfb openbox xprop xwininfo xdotool import convert xwd chromium
mkdir -p "$artifacts"
start_display

# A sanitizer's runtime must come first among the preloaded libraries.
preload_for() { echo "$(ldd "$1" | grep -o '/[^ ]*lib[atu][sb]*san[^ ]*\.so[^ ]*' | tr '\n' ':' || true)$announcer"; }

# The visible window titled TITLE (a regular expression), if any.
window_named() { xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n1; }

# The shares of the window's pixels that an image of the root window shows brighter than black, in
# %, as `import` and as `xwd -root` read the screen: "IMPORT XWD".
lit_share() {  # WINDOW NAME
  local info x y w h reader
  [[ -n "$1" ]] || return 1
  info="$(xwininfo -id "$1")" || return 1
  x="$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")"
  y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")"
  w="$(sed -n 's/.*Width: *//p' <<< "$info")"
  h="$(sed -n 's/.*Height: *//p' <<< "$info")"
  import -window root "$work/root-import.png"
  xwd -root -silent > "$work/root.xwd"
  convert "xwd:$work/root.xwd" "$work/root-xwd.png"
  for reader in xwd import; do
    cp "$work/root-$reader.png" "$artifacts/screen-$2-$reader.png"
    convert "$work/root-$reader.png" -crop "${w}x${h}+${x}+${y}" +repage \
      -colorspace gray -threshold 4% -format '%[fx:int(100*mean)]' info: > "$work/$reader-share"
  done
  echo "$(cat "$work/import-share") $(cat "$work/xwd-share")"
}

# Whether window $1 is stacked above window $2 (openbox's stacking list is bottom to top).
above() {
  local order
  order="$(xprop -root -notype _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | xargs -n1 printf '%d\n')"
  (( $(grep -nx "$1" <<< "$order" | cut -d: -f1) > $(grep -nx "$2" <<< "$order" | cut -d: -f1) ))
}

active_is() { [[ "$(xdotool getactivewindow 2> /dev/null)" == "$1" ]]; }

# Chromium showing a page that writes every key it gets into its title (after "browser").
start_browser() {
  local page='data:text/html,<title>browser</title><body onkeydown="document.title+=event.key">'
  rm -rf "$work/chromium"
  chromium --no-sandbox --disable-gpu --no-first-run --no-default-browser-check --password-store=basic \
    --user-data-dir="$work/chromium" --app="$page" > "$work/chromium.out" 2>&1 &
  browser_pid=$!
  pids+=($browser_pid)
  wait_until 'browser="$(window_named "^browser")"; [[ -n "$browser" ]]'
  # The user's last click is in the browser: its input time is newer than Ketravo's.
  wait_until 'xdotool mousemove --window "$browser" 60 60 click 1 && active_is "$browser"'
  browser_title="$(xdotool getwindowname "$browser")"
}

# Starts Ketravo (or the service) on the fixture's certificates and has a client ask for the
# certificate choice; returns once the dialog is announced, with its window in $dialog.
start_request() {  # HOST
  rm -rf "$work/home" "$work/run" && cp -r "$fixture_home" "$work/home"
  mkdir -m 700 "$work/run"
  KETRAVO_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" KETRAVO_WINDIR="$work/windir" SOFTKEY_HOME="$work/softkey" \
    QT_QPA_PLATFORM=xcb LD_PRELOAD="$(preload_for "$1")" "$1" --port 0 > "$work/out" 2> "$work/err" &
  host_pid=$!
  pids+=($host_pid)
  wait_until 'grep -q "127\.0\.0\.1:[0-9]" "$work/out"'
  [[ "$1" == "$program" ]] && wait_until 'grep -q "window shown" "$work/out"'
  "$before_request"
  local port
  port="$(grep -o '127\.0\.0\.1:[0-9]*' "$work/out" | head -n1 | cut -d: -f2)"
  /usr/bin/python3 - "$port" > "$work/client" 2>&1 << 'PY' &
import asyncio, sys, websockets
async def main():
    for request in ('{"FuncCode":0,"param0":0}',  # always ask; then the choice
                    '{"FuncCode":1,"param0":"","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"RSA"}'):
        async with websockets.connect("ws://127.0.0.1:%s" % sys.argv[1], ping_interval=None) as ws:
            await ws.send(request)
            print(await ws.recv(), flush=True)
try:
    asyncio.run(main())
except Exception:
    pass
PY
  pids+=($!)
  wait_until 'grep -q "^dialog open: select-certificate" "$work/out"'
  # Found by its title: Qt may give the dialog a new native window after it was announced.
  wait_until 'dialog="$(window_named "^证书选择$")"; [[ -n "$dialog" ]]'
}

stop_host() {
  kill -TERM "$host_pid"
  wait "$host_pid" || true
  if [[ -n "${browser_pid:-}" ]]; then
    kill -KILL "$browser_pid" 2> /dev/null || true
    wait "$browser_pid" 2> /dev/null || true
  fi
  browser_pid=""
}

fail() {
  echo "$1"; cat "$work/out" "$work/err"
  return 1
}

# Whole on the screen over Ketravo's window, as each reader reads it.
check_read_back() {
  before_request=true
  start_request "$program"
  local shares=(0 0)
  # Mapped and painted by now or soon: most of it must read back lit.
  for _ in $(seq 120); do
    dialog="$(window_named '^证书选择$')" || dialog=""
    read -r -a shares <<< "$(lit_share "$dialog" over-window || echo 0 0)"
    (( shares[0] >= 60 && shares[1] >= 60 )) && break
    sleep 0.5
  done
  stop_host
  (( shares[0] >= 60 && shares[1] >= 60 )) ||
    fail "over-window: the dialog reads back from the screen only ${shares[0]}% lit by import, ${shares[1]}% by xwd -root"
  echo "over-window: ${shares[0]}% of the dialog lit on the screen as import reads it, ${shares[1]}% as xwd -root does"
}

# Opened for the browser's page: takes the keyboard, typing reaches it and not the page, and Enter
# takes the certificate once it is awake.
check_keyboard() {  # NAME PREPARE (run once the host is up, before the request)
  local name="$1"
  before_request="$2"
  start_request "$program"
  wait_until 'active_is "$dialog"' || fail "$name: the dialog did not get the keyboard"
  above "$dialog" "$browser" || fail "$name: the dialog is below the browser"
  xdotool type --delay 20 12345678
  wait_until 'grep -q "^dialog awake: select-certificate" "$work/out"'
  [[ "$(xdotool getwindowname "$browser")" == "$browser_title" ]] || fail "$name: the page got keys meant for the dialog"
  xdotool key Return
  wait_until '(( $(wc -l < "$work/client") >= 2 ))' || fail "$name: Enter did not take the certificate"
  wait_until '[[ -z "$(window_named "^证书选择$")" ]]'
  import -window root "$artifacts/screen-$name.png" || true
  stop_host
  echo "$name: the dialog took the keyboard from the browser and Enter answered: $(tail -n1 "$work/client")"
}

with_browser() { start_browser; }
minimised_with_browser() {
  local window
  wait_until 'window="$(window_named "^Ketravo$")"; [[ -n "$window" ]]'
  xdotool windowminimize --sync "$window"
  start_browser
}

check_read_back
check_keyboard window-shown with_browser
check_keyboard window-minimised minimised_with_browser
