#!/usr/bin/env bash
# The viewer asked to stop while a box is open, as a user's terminal or
# session does it: start lumoxa-view on a virtual X display, open one kind of
# box with the keyboard (the About box, VIDEO SETTING, a message box, the
# capture's file dialog), send a signal, and check that the viewer ended by
# itself with 128 + the signal, wrote its settings and, when connected, let
# the camera go.
# Usage: scripts/quit_check.sh [path/to/lumoxa-view]
set -euo pipefail
viewer=$(realpath "${1:-build/app/lumoxa-view}")
if [ -z "${LUMOXA_QUIT_CHECK_INNER:-}" ]; then
  export LUMOXA_QUIT_CHECK_INNER=1
  exec bash "$(dirname "$(realpath "$0")")/../tests/dialogs/with_xvfb.sh" bash "$0" "$viewer"
fi
work=$(mktemp -d)
viewer_pid=""
cleanup() {
  if [ -n "$viewer_pid" ]; then kill -KILL "$viewer_pid" 2>/dev/null || true; wait "$viewer_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$(realpath "$0")")/../tests/lsan_x11.supp"
fi

failed=0
# run NAME SIGNAL SIM-OPTIONS WINDOW-NAME KEYS...: the keys open the box whose
# window name matches; the signal comes once it is on screen.
run() {
  local name=$1 signal=$2 sim=$3 box=$4
  shift 4
  local case_dir=$work/$name
  export XDG_CONFIG_HOME=$case_dir/config XDG_RUNTIME_DIR=$case_dir/run
  mkdir -p "$XDG_CONFIG_HOME/Velmora" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  # What an earlier 640 x 480 YUV 4:2:2 30 fps connect stored.
  printf '[Recent]\nVideoMode=3\nFrameRate=4\nPixelFormat=2\nWidth=640\nHeight=480\n' \
    >"$XDG_CONFIG_HOME/Velmora/LumoxaView.conf"
  "$viewer" --sim "$sim,log=$case_dir/bus.log" >"$case_dir/viewer.log" 2>&1 &
  viewer_pid=$!
  local window
  if ! window=$(timeout 20 xdotool search --sync --name '^LumoxaView$' | head -1) || [ -z "$window" ]; then
    echo "quit_check $name: no viewer window appeared"; failed=1; kill -KILL "$viewer_pid"; wait "$viewer_pid" || true
    viewer_pid=""; return
  fi
  local shown=""
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    local step
    for step in "$@"; do
      if [ "$step" = "wait-connected" ]; then
        timeout 5 xdotool search --sync --name '^LumoxaView \[' >/dev/null || true
        sleep 0.5
      else
        # shellcheck disable=SC2086
        xdotool key --clearmodifiers $step
      fi
    done
    # Another window than the frame whose name matches: the box.
    shown=$(timeout 3 xdotool search --sync --onlyvisible --name "$box" 2>/dev/null | grep -v "^$window\$" | head -1 || true)
    [ -n "$shown" ] && break
    xdotool key Escape Escape Escape
  done
  if [ -z "$shown" ]; then
    echo "quit_check $name: the box did not open"; failed=1; kill -KILL "$viewer_pid"; wait "$viewer_pid" || true
    viewer_pid=""; return
  fi
  kill "-$signal" "$viewer_pid"
  local status=0 waited=0
  while kill -0 "$viewer_pid" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$viewer_pid" 2>/dev/null; then
    echo "quit_check $name: still running 10 s after SIG$signal"; failed=1
    kill -KILL "$viewer_pid"
  fi
  wait "$viewer_pid" || status=$?
  viewer_pid=""
  local expected
  expected=$((128 + $(kill -l "$signal")))
  local verdict="ok"
  [ "$status" = "$expected" ] || verdict="WRONG (exit $status, expected $expected)"
  grep -q '^\[Setting\]' "$XDG_CONFIG_HOME/Velmora/LumoxaView.conf" || verdict="$verdict; settings not written"
  if grep -q BUSREQ_ALLOC_RESOURCES "$case_dir/bus.log" && ! grep -q BUSREQ_FREE_RESOURCES "$case_dir/bus.log"; then
    verdict="$verdict; the stream was not released"
  fi
  echo "quit_check $name: SIG$signal while the box was open: exit $status: $verdict"
  if [ "$verdict" != ok ]; then failed=1; cat "$case_dir/viewer.log"; fi
}

bars=camera0.vendor.0xDC=0x82000000
run about TERM "$bars" '^About LumoxaView$' "alt+h a"
run video-setting INT "$bars" '^VIDEO SETTING$' "alt+m c n"
run message-box HUP "cameras=0" '^LumoxaView$' "alt+m c n"
# Connect > Recent streams at once; Stop, then Capture > Bitmap.
run file-dialog TERM "$bars" 'Capture Still Image' "alt+m c r" wait-connected "Down" "alt+p b"
exit $failed
