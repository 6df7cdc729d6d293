#!/usr/bin/env bash
# Runs a command on a private virtual X server. The server picks a free
# display number itself (-displayfd), so runs in parallel, here or in other
# builds on the same machine, never race for one.
# Usage: with_xvfb.sh command [arguments...]
set -euo pipefail
work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
if ! read -r -t 20 number <"$work/display"; then
  echo "with_xvfb: the virtual X server did not start"; cat "$work/xvfb.log"; exit 1
fi
DISPLAY=":$number" "$@"
