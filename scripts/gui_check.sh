#!/usr/bin/env bash
# The viewer as a user runs it: start lumoxa-view on a virtual X display with
# the simulated camera's colour bars on, choose Camera > Connect > Recent with
# the keyboard (the stored values of an earlier connect start streaming at
# once), take a screenshot and find the eight bars in it, left to right: at
# 1:1 they come straight through the X server's shared memory, zoomed out
# (with the docks) through Qt's paint.
# Usage: scripts/gui_check.sh [path/to/lumoxa-view]
set -euo pipefail
viewer=$(realpath "${1:-build/app/lumoxa-view}")
# The check runs again inside its own X server; the outer run makes nothing
# it would have to clean up.
if [ -z "${LUMOXA_GUI_CHECK_INNER:-}" ]; then
  export LUMOXA_GUI_CHECK_INNER=1
  # A private server with a display number of its own (runs in parallel never race).
  exec bash "$(dirname "$(realpath "$0")")/../tests/dialogs/with_xvfb.sh" bash "$0" "$viewer"
fi
work=$(mktemp -d)
viewer_pid=""
cleanup() {
  if [ -n "$viewer_pid" ]; then kill "$viewer_pid" 2>/dev/null || true; wait "$viewer_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/Velmora" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# What an earlier 640 x 480 YUV 4:2:2 30 fps connect stored.
cat > "$XDG_CONFIG_HOME/Velmora/LumoxaView.conf" <<'CONF'
[Recent]
VideoMode=3
FrameRate=4
PixelFormat=2
Width=640
Height=480
CONF

# Under AddressSanitizer: the X keyboard library's keymap reading trips the
# strict string check (a strndup over a counted, unterminated name) before
# the viewer's own code runs; everything else stays checked.
# At exit, the leak check leaves out the D-Bus client library's buffers.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$(realpath "$0")")/../tests/lsan_x11.supp"
fi
# The viewer says which way its live picture goes to the screen.
QT_LOGGING_RULES="lumoxa.screen.info=true" \
  "$viewer" --sim camera0.vendor.0xDC=0x82000000 >"$work/viewer.log" 2>&1 &
viewer_pid=$!
if ! window=$(timeout 20 xdotool search --sync --name '^LumoxaView$' | head -1) || [ -z "$window" ]; then
  echo "gui_check: no viewer window appeared"; cat "$work/viewer.log"; exit 1
fi
connected='^LumoxaView \[640x480/YUV4:2:2/30fps\]$'
# Keys typed before the window takes input are lost: type again until it connects.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  # A menu left open by keys that arrived half is closed first.
  [ "$attempt" = 1 ] || xdotool key Escape Escape Escape
  xdotool key --clearmodifiers alt+m c r
  if timeout 3 xdotool search --sync --name "$connected" >/dev/null; then break; fi
done
if ! xdotool search --name "$connected" >/dev/null; then
  echo "gui_check: the viewer did not connect"; cat "$work/viewer.log"; exit 1
fi

eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
names=(white yellow cyan green magenta red blue black)
expected=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255" "0 0 0")
# Frames arrive at 30 fps; on a busy machine the first paint may take a while.
check_bars() {
  import -window root "$work/screen.png"
  local failed=0 report=""
  for i in 0 1 2 3 4 5 6 7; do
    # The middle of bar i (80 pixels wide) in the view, below the menu bar.
    local px=$((X + 80 * i + 30)) py=$((Y + 200))
    read -r r g b < <(convert "$work/screen.png" -crop "1x1+$px+$py" -depth 8 txt:- |
      sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -1)
    read -r er eg eb <<<"${expected[$i]}"
    local ok=1
    for pair in "$r $er" "$g $eg" "$b $eb"; do
      set -- $pair
      local d=$(( $1 > $2 ? $1 - $2 : $2 - $1 ))
      [ "$d" -le 24 ] || ok=0
    done
    report+=$(printf 'bar %d %-7s at (%d,%d): %s %s %s %s' "$i" "${names[$i]}" "$px" "$py" \
      "$r" "$g" "$b" "$([ $ok = 1 ] && echo ok || echo WRONG)")$'\n'
    [ $ok = 1 ] || failed=1
  done
  printf '%s' "$report" > "$work/report.txt"
  return $failed
}
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  sleep 1
  if check_bars; then
    cat "$work/report.txt"
    echo "gui_check: the eight colour bars are on screen"
    # Pixel for pixel, they went past Qt's backing store, through the X
    # server's shared memory (the zoomed picture below goes through Qt).
    if ! grep -q "pictures go to the X server through shared memory" "$work/viewer.log"; then
      echo "gui_check: the live picture did not go through the X server's shared memory"
      cat "$work/viewer.log"
      exit 1
    fi
    # The server answers after every picture; a viewer that stops hearing
    # those answers falls back to Qt's paint and says so.
    if grep -q "did not answer" "$work/viewer.log"; then
      echo "gui_check: the viewer stopped hearing the X server's answers after its pictures"
      cat "$work/viewer.log"
      exit 1
    fi
    echo "gui_check: the live picture goes to the X server through shared memory"
    # Screenshots of the main states for CI, beside the build's programs.
    shots=$(realpath -m "$(dirname "$viewer")/../screenshots")
    mkdir -p "$shots"
    import -window "$window" "$shots/streaming.png"
    # The statistics and histogram docks (View > Statistics, View > Histogram),
    # and the picture zoomed out (Ctrl+-).
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers alt+v s
    xdotool key --clearmodifiers alt+v h
    xdotool key --clearmodifiers ctrl+minus
    docks=0
    for try in 1 2 3 4 5 6 7 8 9 10; do
      sleep 1
      import -window "$window" "$shots/docks.png"
      # The docks lie right of the picture: the window's right 200 pixels,
      # picture and scroll bar before, are then mostly the docks' panel grey.
      grey=$(convert "$shots/docks.png" -gravity east -crop 200x0+0+0 +repage -fuzz 2% \
        -fill black +opaque "rgb(239,239,239)" -fill white -opaque "rgb(239,239,239)" \
        -format '%[fx:int(100*mean)]' info: 2>/dev/null || echo 0)
      if [ "${grey:-0}" -gt 40 ]; then docks=1; break; fi
    done
    if [ "$docks" != 1 ]; then
      echo "gui_check: the statistics and histogram docks are not on screen (screenshot: $shots/docks.png)"
      cat "$work/viewer.log"
      exit 1
    fi
    echo "gui_check: the statistics and histogram docks are on screen (${grey}% of the right edge); screenshots in $shots"
    # Asked to stop, the viewer closes as on Exit: camera released, settings
    # written; its exit code tells the signal (128 + 15).
    kill -TERM "$viewer_pid"
    status=0
    wait "$viewer_pid" || status=$?
    viewer_pid=""
    if [ "$status" != 143 ] || ! grep -q '^\[Setting\]' "$XDG_CONFIG_HOME/Velmora/LumoxaView.conf"; then
      echo "gui_check: the viewer did not end cleanly on SIGTERM (status $status)"
      cat "$work/viewer.log"
      exit 1
    fi
    echo "gui_check: SIGTERM closed the viewer cleanly and its settings were written"
    exit 0
  fi
done
cat "$work/report.txt"
cp "$work/screen.png" "${TMPDIR:-/tmp}/lumoxa-gui-check.png"
echo "gui_check: the bars are not on screen (screenshot: ${TMPDIR:-/tmp}/lumoxa-gui-check.png)"
exit 1
