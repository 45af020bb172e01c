#!/usr/bin/env bash
# Peak resident memory of the application process while a 2 GB video plays
# and seeks through its asset URL, against the idle figure. Runs the real
# window under Xvfb (build/nabrisk_window_harness).
#   bench/asset_memory.sh [BUILD_DIR]
# The video is made once with ffmpeg (a 30 s piece joined by stream copy up
# to 2 GiB) and kept in $NABRISK_BENCH_DIR (default /tmp/nabrisk-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
WORK=${NABRISK_BENCH_DIR:-/tmp/nabrisk-bench}
mkdir -p "$WORK"
VIDEO="$WORK/large-video.mp4"

if [ ! -s "$VIDEO" ] || [ "$(stat -c %s "$VIDEO")" -lt 2300000000 ]; then
  PIECE="$WORK/piece.mp4"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -vf noise=alls=8:allf=t \
    -c:v libx264 -preset ultrafast -crf 16 -threads 3 -g 60 -pix_fmt yuv420p -c:a aac "$PIECE"
  size=$(stat -c %s "$PIECE")
  copies=$(( (2400000000 + size - 1) / size ))
  : > "$WORK/list.txt"
  for _ in $(seq 1 "$copies"); do echo "file '$PIECE'" >> "$WORK/list.txt"; done
  ffmpeg -hide_banner -loglevel error -y -f concat -safe 0 -i "$WORK/list.txt" -c copy -movflags +faststart "$VIDEO.tmp.mp4"
  mv "$VIDEO.tmp.mp4" "$VIDEO"
  rm -f "$PIECE" "$WORK/list.txt"
fi

HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
CONFIG=$(printf '{"video":"%s","idleSeconds":10,"playSeconds":3,"seekFractions":[0.1,0.95,0.35,0.97,0.5,0.05,0.75,0.98,0.2,0.6]}' "$VIDEO")
OUT="$HOME_DIR/out.txt"
env HOME="$HOME_DIR" XDG_DATA_HOME="$HOME_DIR/data" XDG_CACHE_HOME="$HOME_DIR/cache" NABRISK_HARNESS_CONFIG="$CONFIG" \
  timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/nabrisk_window_harness" bench/asset_memory.js > "$OUT"

echo "video: $VIDEO ($(stat -c %s "$VIDEO") bytes)"
grep '^HARNESS ' "$OUT" | sed 's/^HARNESS //' | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
mem = {r["label"]: r for r in rows if r["type"] == "memory"}
for r in rows:
    if r["type"] == "result": print(r["name"], json.dumps(r["value"]))
mib = lambda k: k / 1024
idle, play = mem["idle"], mem["play"]
print("app process peak RSS: idle %.0f MiB, playing and seeking %.0f MiB (difference %+.0f MiB); VmHWM after play %.0f MiB"
      % (mib(idle["peak_rss_kib"]), mib(play["peak_rss_kib"]), mib(play["peak_rss_kib"] - idle["peak_rss_kib"]), mib(play["hwm_kib"])))
print("whole process tree peak RSS: idle %.0f MiB, playing and seeking %.0f MiB"
      % (mib(idle["peak_tree_rss_kib"]), mib(play["peak_tree_rss_kib"])))
'
