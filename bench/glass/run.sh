#!/bin/sh
# Runs the glass-to-glass comparison at 1280x720 and 1920x1080, each on a
# virtual display of that size, then 1920x1080 sent at 1280x720, the
# still-screen run at 1920x1080, then the long memory run at 1920x1080.
#   bench/glass/run.sh <build dir> [seconds per comparison] [seconds of the memory run] [seconds still]
set -e
BUILD=${1:-build}
SECONDS_EACH=${2:-20}
LONG=${3:-600}
STILL=${4:-60}
for size in 1280x720 1920x1080; do
  xvfb-run -a -s "-screen 0 ${size}x24 +extension RANDR -noreset" \
    "$BUILD/bench/glass/bench_glass" --mode both --seconds "$SECONDS_EACH"
done
xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
  "$BUILD/bench/glass/bench_glass" --mode both --seconds "$SECONDS_EACH" --out 1280x720
xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
  "$BUILD/bench/glass/bench_glass" --mode still --seconds "$STILL"
xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" \
  "$BUILD/bench/glass/bench_glass" --mode memory --seconds "$LONG"
