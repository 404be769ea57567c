#!/usr/bin/env bash
# ketravo-service holds both loopback addresses at its port: another program listening on [::1]
# there keeps it from starting, with a message naming [::1], and one of another account with a
# message naming that account; on a machine without IPv6 loopback it serves 127.0.0.1 alone and
# says so once.
set -euo pipefail
host="$1"
work="$(mktemp -d)"
clients="$(cd "$(dirname "$0")" && pwd)/clients"
holder=""
trap '[[ -n "$holder" ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
ran=0

has_ipv6_loopback() {
  /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2> /dev/null
}

# Starts the service on any free port: sets service (its pid) and port once it listens.
start_service() {
  KETRAVO_HOME="$work/home" QT_QPA_PLATFORM=offscreen "$host" --port 0 > "$work/out" 2> "$work/err" &
  service=$!
  for _ in $(seq 300); do
    grep -q '^ketravo-service: 127.0.0.1:' "$work/out" && break
    kill -0 "$service" 2> /dev/null || break
    sleep 0.1
  done
  port="$(sed -n 's/^ketravo-service: 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")"
}

random_over() {
  PYTHONPATH="$clients" /usr/bin/python3 - "$1" <<'PY'
import sys, connections
async def main():
    print(await connections.call("random over " + sys.argv[1], sys.argv[1], '{"FuncCode":5,"param0":8}'))
connections.run(main())
PY
}

if has_ipv6_loopback; then
  # Another program listens on [::1] at a port whose 127.0.0.1 is free.
  /usr/bin/python3 -c '
import socket, sys, time
while True:
    held = socket.socket(socket.AF_INET6)
    held.bind(("::1", 0))
    held.listen()
    port = held.getsockname()[1]
    probe = socket.socket()
    try:
        probe.bind(("127.0.0.1", port))
        break
    except OSError:
        held.close()
    finally:
        probe.close()
print(port, flush=True)
time.sleep(600)
' > "$work/held" &
  holder=$!
  for _ in $(seq 300); do [[ -s "$work/held" ]] && break; sleep 0.1; done
  port="$(cat "$work/held")"
  status=0
  KETRAVO_HOME="$work/home" QT_QPA_PLATFORM=offscreen timeout 60 "$host" --port "$port" > "$work/out" 2> "$work/err" ||
    status=$?
  if [[ $status -ne 1 ]] || ! grep -qxF "加密服务器创建失败: [::1]:$port" "$work/err"; then
    echo "[::1]:$port held by another program: status $status"; cat "$work/out" "$work/err"; exit 1
  fi
  kill "$holder"
  holder=""
  ran=1
else
  echo "skipped: this machine has no IPv6 loopback"
fi

# Another account ("nobody", through setpriv as root) listens at the port: the message names it.
if [[ $(id -u) == 0 ]] && command -v setpriv > /dev/null; then
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import socket, time
held = socket.socket()
held.bind(("127.0.0.1", 0))
held.listen()
print(held.getsockname()[1], flush=True)
time.sleep(600)
' > "$work/held-by-nobody" &
  holder=$!
  for _ in $(seq 300); do [[ -s "$work/held-by-nobody" ]] && break; sleep 0.1; done
  port="$(cat "$work/held-by-nobody")"
  status=0
  KETRAVO_HOME="$work/home" QT_QPA_PLATFORM=offscreen timeout 60 "$host" --port "$port" > "$work/out" 2> "$work/err" ||
    status=$?
  said="加密服务器创建失败: 127.0.0.1:$port 已被另一个账户（用户 nobody，uid 65534）占用，该账户的程序可以回答网页的请求。"
  if [[ $status -ne 1 ]] || ! grep -qxF "$said" "$work/err"; then
    echo "127.0.0.1:$port held by nobody: status $status"; cat "$work/out" "$work/err"; exit 1
  fi
  kill "$holder"
  holder=""
  ran=1
fi

# A network namespace whose loopback has no IPv6 (root with unshare and ip).
if unshare -n true 2> /dev/null && command -v ip > /dev/null; then
  export -f start_service random_over
  export host work clients
  unshare -n bash -c '
    set -euo pipefail
    ip link set lo up
    echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6
    start_service
    reply="$(random_over "ws://127.0.0.1:$port")"
    kill -TERM "$service"
    wait "$service"
    [[ "$reply" =~ ^[0-9A-F]{16}$ ]] || { echo "unexpected reply: $reply"; cat "$work/out" "$work/err"; exit 1; }
    said="$(grep -c "no IPv6 loopback" "$work/err" || true)"
    [[ "$said" == 1 ]] || { echo "said $said times"; cat "$work/err"; exit 1; }
  '
  ran=1
else
  echo "skipped: no network namespace could be made (unshare -n needs root)"
fi
[[ $ran == 1 ]] || exit 77
echo ok
