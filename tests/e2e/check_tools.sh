#!/bin/sh
# Checks the outside tools of the tests with real clients (headless Chromium, npm's ws, curl). When one
# is missing those tests skip, and so does this one (77), whose name says why in CTest's summary;
# with KETRAVO_REQUIRE_TOOLS set they all fail instead.
missing=
[ -x /usr/bin/chromium ] || missing="$missing chromium"
command -v node > /dev/null 2>&1 || missing="$missing node"
[ -e "$(dirname "$0")/node_modules/ws/package.json" ] || missing="$missing npm's-ws"
command -v curl > /dev/null 2>&1 || missing="$missing curl"
if [ -z "$missing" ]; then
  echo "every tool is installed"
  exit 0
fi
echo "missing:$missing (scripts/setup installs them)"
case "${KETRAVO_REQUIRE_TOOLS:-0}" in
  "" | 0) exit 77 ;;
  *) exit 1 ;;
esac
