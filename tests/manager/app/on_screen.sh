# Shared by the tests on a real X display (sourced): the tools they need, a work folder removed
# at the end with every process listed in `pids`, waiting for a condition, and Xvfb on a free
# display with openbox managing it.

# Exits 77 (skipped) when a tool is missing, or fails with KETRAVO_REQUIRE_TOOLS=1.
require_tools() {
  local missing="" tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null 2>&1 || missing="$missing $tool"
  done
  if [[ -n "$missing" ]]; then
    echo "missing:$missing (scripts/setup installs them)"
    [[ "${KETRAVO_REQUIRE_TOOLS:-0}" =~ ^0?$ ]] && exit 77
    exit 1
  fi
}

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A condition, asked every tenth of a second for up to `2` seconds (60 by default).
wait_until() {
  for _ in $(seq $((${2:-60} * 10))); do
    eval "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1"; cat "$work"/*out "$work"/*err 2> /dev/null
  return 1
}

# Xvfb on a free display, with openbox managing it; DISPLAY names it.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.err" &
  pids+=($!)
  wait_until '[[ -s "$work/display" ]]'
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox --sm-disable > "$work/openbox.out" 2>&1 &
  pids+=($!)
  wait_until 'xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"'
}
