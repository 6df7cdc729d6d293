#!/usr/bin/env bash
# CPU of lumoxa-view while it streams, beside a general-purpose pipeline that
# converts and shows the same caps (GStreamer: videotestsrc ! queue !
# videoconvert ! ximagesink), measured at the same time, each process on a
# virtual X display of its own.
#
# Per thread: the time on a CPU from /proc/PID/task/TID/schedstat, in
# nanoseconds (where the kernel has no schedstat: utime + stime from
# /proc/PID/task/TID/stat, read after the last ')' so thread names with
# spaces parse, in clock ticks of 10 ms, which a thread of a few ms per
# second reads a tenth off), over a window of N seconds after a warm-up of W
# seconds (a fresh ring's first pass pays a page fault per new page). The
# viewer's cost is every thread but the simulated bus's engine (the camera:
# the busy thread made before the connect that keeps the program's name).
# The pipeline's cost is every thread but its source's streaming thread (the
# queue hands the frames to a thread of their own, which converts and shows
# them), so the source's cost is subtracted.
#
# Usage: scripts/viewer_cpu.sh [options]
#   --viewer PATH   lumoxa-view to measure (default build/app/lumoxa-view)
#   --mode NAME     a mode below (default yuv422-640x480-30); may be repeated
#   --all           the three modes of the speed goals
#   --fit           every YUV 4:2:2 mode below, and the fit of the viewer's
#                   CPU = a x frames/s + b x pixels/s over them
#   --runs R        instances of each at once (default 3). Every viewer's ring
#                   grows to 600 MiB: keep modes x runs within the memory the
#                   machine has free (a run of 12 here met the OOM killer)
#   --secs N        measuring window (default 20)
#   --warmup W      at most this many seconds before it (default 180): the
#                   window starts once every viewer's ring is full (its
#                   memory has stopped growing), for a ring's first pass
#                   costs more (a default ring of 640 x 480 frames fills in
#                   35 s at 30 fps, one of 320 x 240 in 140 s)
#   --no-gst        the viewer alone
#   --threads       the viewer's threads one by one
#   --qt            the live picture through Qt's paint (LUMOXA_SCREEN=qt)
#                   instead of straight through the X server's shared memory
# Modes: yuv422-320x240-30 yuv422-640x480-7.5 yuv422-640x480-30
#        yuv422-800x600-30 yuv422-1024x768-15 yuv422-1600x1200-7.5
#        rgb16-320x240-f7 (Format_7, 70.8 fps at its largest packet)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
viewer=$(realpath "$here/../build/app/lumoxa-view" 2>/dev/null || true)
modes=()
runs=3
secs=20
warmup=180
gst=1
threads=0
fit=0
screen=
while [ $# -gt 0 ]; do
  case "$1" in
    --viewer) viewer=$(realpath "$2"); shift 2 ;;
    --mode) modes+=("$2"); shift 2 ;;
    --all) modes+=(yuv422-640x480-30 rgb16-320x240-f7 yuv422-1600x1200-7.5); shift ;;
    --fit)
      fit=1
      modes+=(yuv422-320x240-30 yuv422-640x480-7.5 yuv422-640x480-30 yuv422-800x600-30
              yuv422-1024x768-15 yuv422-1600x1200-7.5)
      shift ;;
    --runs) runs=$2; shift 2 ;;
    --secs) secs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --no-gst) gst=0; shift ;;
    --threads) threads=1; shift ;;
    --qt) screen=qt; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "viewer_cpu: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#modes[@]} -gt 0 ] || modes=(yuv422-640x480-30)
# One instance of a mode each, however often it was named.
mapfile -t modes < <(printf '%s\n' "${modes[@]}" | awk '!seen[$0]++')
[ -x "$viewer" ] || { echo "viewer_cpu: no lumoxa-view at $viewer" >&2; exit 2; }
if [ "$gst" = 1 ] && ! command -v gst-launch-1.0 >/dev/null; then
  echo "viewer_cpu: gst-launch-1.0 missing (apt-get install gstreamer1.0-tools" \
    "gstreamer1.0-plugins-base gstreamer1.0-x), or give --no-gst" >&2
  exit 2
fi

# mode -> "VideoMode FrameRate PixelFormat Width Height fps caps"
mode_table() {
  case "$1" in
    yuv422-320x240-30) echo "1 4 2 320 240 30 UYVY 30/1" ;;
    yuv422-640x480-7.5) echo "3 2 2 640 480 7.5 UYVY 15/2" ;;
    yuv422-640x480-30) echo "3 4 2 640 480 30 UYVY 30/1" ;;
    yuv422-800x600-30) echo "8 4 2 800 600 30 UYVY 30/1" ;;
    yuv422-1024x768-15) echo "11 3 2 1024 768 15 UYVY 15/1" ;;
    yuv422-1600x1200-7.5) echo "19 2 2 1600 1200 7.5 UYVY 15/2" ;;
    # 48-bit RGB has no GStreamer format; the nearest is 16 bits a channel
    # with alpha, big-endian (8 bytes a pixel for the camera's 6).
    rgb16-320x240-f7) echo "24 4 6 320 240 70.796 RGBA64_BE 70796/1000" ;;
    *) echo "viewer_cpu: unknown mode $1" >&2; exit 2 ;;
  esac
}
for m in "${modes[@]}"; do mode_table "$m" >/dev/null; done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server with a display number of its own; large enough for the
# largest picture, so neither side is clipped by the screen.
# Sets x_display.
start_x() {
  local dir=$1 number
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 2048x1600x24 -nolisten tcp 3>"$dir/display" >/dev/null \
    2>"$dir/xvfb.log" &
  pids+=($!)
  if ! read -r -t 20 number <"$dir/display"; then
    echo "viewer_cpu: the virtual X server did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1
  fi
  x_display=":$number"
}

# The unit of snapshot's times: nanoseconds where schedstat is there.
if [ -r /proc/self/schedstat ]; then per_second=1000000000; else per_second=$(getconf CLK_TCK); fi

# "TID NAME TIME" for every thread of a process; the name's spaces become _.
snapshot() {
  local pid=$1 t stat rest time
  for t in /proc/"$pid"/task/*; do
    if [ "$per_second" = 1000000000 ]; then
      read -r time _ <"$t/schedstat" 2>/dev/null || continue
    else
      stat=$(cat "$t/stat" 2>/dev/null) || continue
      rest=${stat##*) }
      # shellcheck disable=SC2086
      set -- $rest
      time=$((${12} + ${13}))
    fi
    echo "$(basename "$t") $(tr ' ' '_' <"$t/comm") $time"
  done | sort
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start_viewer() {
  local dir=$1 mode=$2 display
  read -r vm fr pf w h _ <<<"$(mode_table "$mode")"
  start_x "$dir"
  display=$x_display
  mkdir -p "$dir/config/Velmora" && mkdir -m 700 "$dir/run"
  printf '[Recent]\nVideoMode=%s\nFrameRate=%s\nPixelFormat=%s\nWidth=%s\nHeight=%s\n' \
    "$vm" "$fr" "$pf" "$w" "$h" >"$dir/config/Velmora/LumoxaView.conf"
  (
    export DISPLAY=$display XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/run
    export QT_LOGGING_RULES="lumoxa.screen.info=true"
    [ -z "$screen" ] || export LUMOXA_SCREEN=$screen
    exec "$viewer" >"$dir/log" 2>&1
  ) &
  local pid=$!
  pids+=("$pid")
  echo "$pid" >"$dir/pid"
  echo "$display" >"$dir/display.name"
}

connect_viewer() {
  local dir=$1 pid display window attempt
  pid=$(cat "$dir/pid")
  display=$(cat "$dir/display.name")
  window=$(DISPLAY=$display timeout 20 xdotool search --sync --name '^LumoxaView$' | head -1)
  sleep 1
  rss_kib "$pid" >"$dir/rss"
  ls /proc/"$pid"/task >"$dir/before"
  for attempt in 1 2 3 4 5; do
    DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null || true
    [ "$attempt" = 1 ] || DISPLAY=$display xdotool key Escape Escape Escape
    DISPLAY=$display xdotool key --clearmodifiers alt+m c r
    DISPLAY=$display timeout 3 xdotool search --sync --name '^LumoxaView \[' >/dev/null && return 0
  done
  echo "viewer_cpu: the viewer in $dir did not connect" >&2
  return 1
}

start_gst() {
  local dir=$1 mode=$2 display
  read -r _ _ _ w h _ format rate <<<"$(mode_table "$mode")"
  start_x "$dir"
  display=$x_display
  (
    export DISPLAY=$display
    exec gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte \
      ! "video/x-raw,format=$format,width=$w,height=$h,framerate=$rate" \
      ! queue ! videoconvert ! ximagesink >"$dir/log" 2>&1
  ) &
  local pid=$!
  pids+=("$pid")
  echo "$pid" >"$dir/pid"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

simd_path() {
  local flags
  flags=$(grep -m1 '^flags' /proc/cpuinfo)
  if [[ $flags == *" avx512bw"* && $flags == *" avx512vbmi"* ]]; then echo AVX-512
  elif [[ $flags == *" avx2"* ]]; then echo AVX2
  else echo SSE2; fi
}

echo "viewer: $viewer"
echo "cores: $(nproc)  SIMD path: $(simd_path)  load at start: $(load)"
for m in "${modes[@]}"; do
  for r in $(seq "$runs"); do
    mkdir -p "$work/$m/viewer$r"
    start_viewer "$work/$m/viewer$r" "$m"
    if [ "$gst" = 1 ]; then
      mkdir -p "$work/$m/gst$r"
      start_gst "$work/$m/gst$r" "$m"
    fi
  done
done
connects=()
for m in "${modes[@]}"; do
  for r in $(seq "$runs"); do
    connect_viewer "$work/$m/viewer$r" &
    connects+=($!)
  done
done
for job in "${connects[@]}"; do wait "$job" || exit 1; done
# Until no viewer's memory grows any more (rings full), at least 10 s.
growing=1
sleep 10
waited=10
while [ "$waited" -lt "$warmup" ]; do
  growing=0
  for d in "$work"/*/viewer*/; do
    now=$(rss_kib "$(cat "$d/pid")")
    last=$(cat "$d/rss.last" 2>/dev/null || echo 0)
    echo "$now" >"$d/rss.last"
    [ $((now - last)) -gt 1024 ] && growing=1
  done
  [ "$growing" = 0 ] && break
  sleep 3
  waited=$((waited + 3))
done
echo "warm-up: $waited s (rings full: $([ "$growing" = 0 ] && echo yes || echo no))"
# Which way each viewer's live picture goes (the viewer says it at connect).
ways=$(cat "$work"/*/viewer*/log 2>/dev/null | sed -n 's/^lumoxa.screen: //p' | sort | uniq -c |
  awk '{ n = $1; $1 = ""; printf "%s%d x%s", sep, n, $0; sep = "; " }')
echo "live picture: ${ways:-not said}"
for d in "$work"/*/*/; do snapshot "$(cat "$d/pid")" >"$d/a"; done
sleep "$secs"
for d in "$work"/*/*/; do snapshot "$(cat "$d/pid")" >"$d/b"; done
echo "load at end: $(load)"

# Percent of one core per thread: "TID NAME MADE PERCENT".
threads_of() {
  local dir=$1 pid
  pid=$(cat "$dir/pid")
  join "$dir/a" "$dir/b" | while read -r tid name t0 _ t1; do
    made=before
    [ -f "$dir/before" ] && ! grep -qx "$tid" "$dir/before" && made=connect
    [ "$tid" = "$pid" ] && made=main
    awk -v tid="$tid" -v n="$name" -v m="$made" -v d=$((t1 - t0)) -v unit="$per_second" -v s="$secs" \
      'BEGIN { printf "%s %s %s %.4f\n", tid, n, m, 100 * d / unit / s }'
  done
}

# The viewer outside the simulator: all but the engine, the busiest thread
# made before the connect that carries the program's name (its main
# thread's).
viewer_total() {
  threads_of "$1" | awk '
    { total += $4; name[$3] = $2; if ($3 == "before") busy[$2] = busy[$2] > $4 ? busy[$2] : $4 }
    END { engine = busy[name["main"]] + 0 }
    END { printf "%.3f %.3f\n", total - engine, engine }'
}

# The pipeline without its source's streaming thread.
gst_total() {
  threads_of "$1" | awk '
    { total += $4 } $2 ~ /^videotestsrc/ { source += $4 }
    END { printf "%.3f %.3f\n", total - source, source }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '\n%-22s %-26s %-26s %-8s %s\n' mode "viewer % (median; runs)" \
  "gst convert+show % (runs)" ratio "RSS before connect (MiB)"
for m in "${modes[@]}"; do
  v=() g=() rss=()
  for r in $(seq "$runs"); do
    d=$work/$m/viewer$r
    read -r total engine <<<"$(viewer_total "$d")"
    v+=("$total")
    rss+=("$(awk '{ printf "%.1f", $1 / 1024 }' "$d/rss")")
    echo "$m $total" >>"$work/viewer.fit"
    if [ "$threads" = 1 ]; then
      echo "  $m viewer $r threads (engine $engine % not counted):"
      threads_of "$d" | awk '$4 > 0 { printf "    %-9s %-17s %-8s %6.2f\n", $1, $2, $3, $4 }'
    fi
    if [ "$gst" = 1 ]; then
      read -r gtotal source <<<"$(gst_total "$work/$m/gst$r")"
      g+=("$gtotal")
      [ "$threads" = 1 ] && echo "  $m gst $r: convert+show $gtotal %, source $source % (subtracted)"
    fi
  done
  vm=$(printf '%s\n' "${v[@]}" | median)
  ratio=-
  gm=-
  if [ "$gst" = 1 ]; then
    gm=$(printf '%s\n' "${g[@]}" | median)
    ratio=$(awk -v a="$vm" -v b="$gm" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  fi
  printf '%-22s %-26s %-26s %-8s %s\n' "$m" "$vm (${v[*]})" "$gm (${g[*]:-})" "$ratio" "${rss[*]}"
done

if [ "$fit" = 1 ]; then
  # Least squares of CPU (s per s) = a x frames/s + b x pixels/s over every run.
  while read -r m total; do
    read -r _ _ _ w h fps _ <<<"$(mode_table "$m")"
    echo "$fps $((w * h)) $total"
  done <"$work/viewer.fit" | awk '
    { f = $1; p = $1 * $2; c = $3 / 100
      sff += f * f; sfp += f * p; spp += p * p; sfc += f * c; spc += p * c }
    END {
      det = sff * spp - sfp * sfp
      a = (sfc * spp - spc * sfp) / det; b = (spc * sff - sfc * sfp) / det
      printf "\nfit over the YUV 4:2:2 modes: %.3f ms per frame + %.3f ns per pixel\n", a * 1e3, b * 1e9 }'
fi
