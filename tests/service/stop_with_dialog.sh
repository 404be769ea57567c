#!/usr/bin/env bash
# ketravo-service stopped by SIGTERM or SIGINT while a library dialog is open (the certificate
# choice of a local program's request, or the question about a page's origin) ends with status 0,
# without a Qt warning about objects of another thread and without a crash, every time.
# Usage: stop_with_dialog.sh KETRAVO_SERVICE ANNOUNCER_LIBRARY FIXTURE_HOME [ROUNDS]
set -euo pipefail
host="$1"
announcer="$2"
fixture_home="$3"
rounds="${4:-10}"
work="$(mktemp -d)"
pid=""
client=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2> /dev/null
  [[ -n "$client" ]] && kill -KILL "$client" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A sanitizer's runtime must come first among the preloaded libraries.
preload="$(ldd "$host" | grep -o '/[^ ]*lib[atu][sb]*san[^ ]*\.so[^ ]*' | tr '\n' ':' || true)$announcer"

wait_for() {  # PATTERN FILE: up to 60 s
  for _ in $(seq 600); do
    grep -q -- "$1" "$2" && return 0
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  echo "no '$1' in $2"; cat "$work/out" "$work/err"; return 1
}

run() {  # SIGNAL DIALOG
  rm -rf "$work/home" && cp -r "$fixture_home" "$work/home"
  KETRAVO_HOME="$work/home" LD_PRELOAD="$preload" "$host" --port 0 > "$work/out" 2> "$work/err" &
  pid=$!
  wait_for '^ketravo-service: 127.0.0.1:' "$work/out"
  local port
  port="$(sed -n 's/^ketravo-service: 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")"
  /usr/bin/python3 - "$port" "$2" > "$work/client" 2>&1 <<'PY' &
import asyncio, sys, websockets
async def main():
    port, dialog = sys.argv[1], sys.argv[2]
    url = "ws://127.0.0.1:%s" % port
    if dialog == "certificate":
        for request in ('{"FuncCode":0,"param0":0}',  # always ask; then the choice
                        '{"FuncCode":1,"param0":"","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"RSA"}'):
            async with websockets.connect(url, ping_interval=None) as ws:
                await ws.send(request)
                await ws.recv()
    else:
        async with websockets.connect(url, origin="https://page.example", ping_interval=None) as ws:
            await ws.recv()
try:
    asyncio.run(main())
except Exception:
    pass  # the service went away while the request waited
PY
  client=$!
  wait_for "^dialog open: " "$work/out"
  kill "-$1" "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  wait "$client" || true
  client=""
  if [[ $status -ne 0 ]] || grep -q 'another thread\|ERROR: \|runtime error' "$work/err"; then
    echo "SIG$1 with the $2 dialog open: status $status"; cat "$work/out" "$work/err"; return 1
  fi
}

for round in $(seq "$rounds"); do
  for signal in TERM INT; do
    dialog=certificate
    (( round % 4 == 0 )) && dialog=origin
    run "$signal" "$dialog"
  done
done
echo "ok: $rounds rounds"
