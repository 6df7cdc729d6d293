#!/usr/bin/env bash
# CPU of lumoxa-view per thread while it streams 640 x 480 YUV 4:2:2 at 30 fps
# on a virtual X display: utime + stime from /proc/PID/task/*/stat over a
# window of N seconds, after a warm-up of W seconds (a fresh ring's first pass
# pays a page fault per new page; after ring slots x 1/30 s it is steady).
# Threads made at connect are the transfer thread and the display thread; of
# those there before, the busy unnamed one is the simulated bus's engine (the
# camera), which is not the viewer's cost.
# Usage: scripts/viewer_cpu.sh [path/to/lumoxa-view] [N seconds] [W seconds]
set -euo pipefail
viewer=$(realpath "${1:-build/app/lumoxa-view}")
secs=${2:-10}
warmup=${3:-40}
if [ -z "${LUMOXA_CPU_INNER:-}" ]; then
  export LUMOXA_CPU_INNER=1
  # A private server with a display number of its own (runs in parallel never race).
  exec bash "$(dirname "$(realpath "$0")")/../tests/dialogs/with_xvfb.sh" bash "$0" "$viewer" "$secs" "$warmup"
fi
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/Velmora" && mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[Recent]\nVideoMode=3\nFrameRate=4\nPixelFormat=2\nWidth=640\nHeight=480\n' \
  > "$XDG_CONFIG_HOME/Velmora/LumoxaView.conf"
"$viewer" >"$work/log" 2>&1 &
pid=$!
window=$(timeout 20 xdotool search --sync --name '^LumoxaView$' | head -1)
ls /proc/$pid/task > "$work/before"
for attempt in 1 2 3 4 5; do
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  [ "$attempt" = 1 ] || xdotool key Escape Escape Escape
  xdotool key --clearmodifiers alt+m c r
  timeout 3 xdotool search --sync --name '^LumoxaView \[' >/dev/null && break
done
sleep "$warmup"
snapshot() {
  for t in /proc/$pid/task/*; do
    echo "$(basename "$t") $(tr ' ' '_' < "$t/comm") $(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
snapshot > "$work/a"
sleep "$secs"
snapshot > "$work/b"
hz=$(getconf CLK_TCK)
echo "thread    name              made     CPU (% of one core)"
join "$work/a" "$work/b" | while read -r tid name t0 _ t1; do
  made=before; grep -qx "$tid" "$work/before" || made=connect
  [ "$tid" = "$pid" ] && made=main
  awk -v tid="$tid" -v n="$name" -v m="$made" -v d=$((t1 - t0)) -v hz="$hz" -v s="$secs" \
    'BEGIN { p = 100 * d / hz / s; if (p > 0) printf "%-9s %-17s %-8s %5.2f\n", tid, n, m, p }'
done
