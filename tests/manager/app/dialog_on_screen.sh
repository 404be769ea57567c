#!/usr/bin/env bash
# The library's certificate dialog on a real X display (Xvfb with openbox), read back from the
# screen as screen sharing and recorders read it (the root window's image): whole over Ketravo's
# window.
# Usage: dialog_on_screen.sh KETRAVO KETRAVO_SERVICE ANNOUNCER_LIBRARY FIXTURE_HOME ARTIFACTS_DIR
set -euo pipefail
program="$1"
service="$2"
announcer="$3"
fixture_home="$4"
artifacts="$5"
source "$(dirname "$0")/on_screen.sh"
require_tools Xvfb openbox xprop xwininfo xdotool import convert
mkdir -p "$artifacts"
start_display

# A sanitizer's runtime must come first among the preloaded libraries.
preload_for() { echo "$(ldd "$1" | grep -o '/[^ ]*lib[atu][sb]*san[^ ]*\.so[^ ]*' | tr '\n' ':' || true)$announcer"; }

# The share of the window's pixels that the root window's image shows brighter than black, in %.
lit_share() {  # WINDOW NAME
  local info x y w h
  [[ -n "$1" ]] || return 1
  info="$(xwininfo -id "$1")" || return 1
  x="$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")"
  y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")"
  w="$(sed -n 's/.*Width: *//p' <<< "$info")"
  h="$(sed -n 's/.*Height: *//p' <<< "$info")"
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "${w}x${h}+${x}+${y}" +repage "$work/dialog.png"
  cp "$work/root.png" "$artifacts/screen-$2.png"
  convert "$work/dialog.png" -colorspace gray -threshold 4% -format '%[fx:int(100*mean)]' info:
}

check() {  # NAME HOST
  local name="$1" host="$2"
  rm -rf "$work/home" "$work/run" && cp -r "$fixture_home" "$work/home"
  mkdir -m 700 "$work/run"
  KETRAVO_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" KETRAVO_WINDIR="$work/windir" SOFTKEY_HOME="$work/softkey" \
    QT_QPA_PLATFORM=xcb LD_PRELOAD="$(preload_for "$host")" "$host" --port 0 > "$work/out" 2> "$work/err" &
  local pid=$!
  pids+=($pid)
  wait_until 'grep -q "127\.0\.0\.1:[0-9]" "$work/out"'
  [[ "$name" == over-window ]] && wait_until 'grep -q "window shown" "$work/out"'
  local port
  port="$(grep -o '127\.0\.0\.1:[0-9]*' "$work/out" | head -n1 | cut -d: -f2)"
  /usr/bin/python3 - "$port" > "$work/client" 2>&1 <<'PY' &
import asyncio, sys, websockets
async def main():
    for request in ('{"FuncCode":0,"param0":0}',  # always ask; then the choice
                    '{"FuncCode":1,"param0":"","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"RSA"}'):
        async with websockets.connect("ws://127.0.0.1:%s" % sys.argv[1], ping_interval=None) as ws:
            await ws.send(request)
            await ws.recv()
try:
    asyncio.run(main())
except Exception:
    pass
PY
  pids+=($!)
  wait_until 'grep -q "^dialog open: select-certificate" "$work/out"'
  local window share=0
  # Mapped and painted by now or soon: most of it must read back lit. The window is found by its
  # title each time, as Qt may give the dialog a new native window after it was announced.
  for _ in $(seq 120); do
    window="$(xdotool search --onlyvisible --name '^证书选择$' 2> /dev/null | head -n1)" || window=""
    share="$(lit_share "$window" "$name")" || share=0
    (( share >= 60 )) && break
    sleep 0.5
  done
  kill -TERM "$pid"
  wait "$pid" || true
  if (( share < 60 )); then
    echo "$name: the dialog reads back from the screen only ${share}% lit"; cat "$work/out" "$work/err"
    return 1
  fi
  echo "$name: ${share}% of the dialog lit on the screen"
}

check over-window "$program"
