#!/usr/bin/env bash
# ketravo-service refuses a bad port; on a free port a python3-websockets client gets random
# numbers, then SIGTERM ends the program cleanly.
set -euo pipefail
host="$1"
work="$(mktemp -d)"
pid=""
trap '[[ -n "$pid" ]] && kill -KILL "$pid" 2> /dev/null; rm -rf "$work"' EXIT
# A port that is no number from 0 to 65535 is refused, with status 2 and a message.
for bad in abc 70000 -1 ''; do
  status=0
  KETRAVO_HOME="$work/home" QT_QPA_PLATFORM=offscreen "$host" --port "$bad" > "$work/out" 2> "$work/err" || status=$?
  if [[ $status -ne 2 ]] || ! grep -q -- '--port needs a port number from 0 to 65535' "$work/err"; then
    echo "--port '$bad': status $status"; cat "$work/out" "$work/err"; exit 1
  fi
done
KETRAVO_HOME="$work/home" QT_QPA_PLATFORM=offscreen "$host" --port 0 > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q '^ketravo-service: 127.0.0.1:' "$work/out" && break
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
port="$(sed -n 's/^ketravo-service: 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")"
[[ -n "$port" ]] || { echo "ketravo-service did not say its port within 60 s"; cat "$work/out"; exit 1; }
reply="$(PYTHONPATH="$(dirname "$0")/clients" /usr/bin/python3 - "$port" <<'PY'
import sys, connections
async def main():
    print(await connections.call("random", "ws://127.0.0.1:%s" % sys.argv[1], '{"FuncCode":5,"param0":16}'))
connections.run(main())
PY
)"
kill -TERM "$pid"
wait "$pid"
pid=""
[[ "$reply" =~ ^[0-9A-F]{32}$ ]] || { echo "unexpected reply: $reply"; cat "$work/out"; exit 1; }
echo "ok: $reply"
