#!/bin/sh
# Runs the glass-to-glass comparison of the engine with ffmpeg, each case
# REPEAT times, then prints the median of each ratio (engine/ffmpeg) with the
# load averages seen at the start of each sender's runs. Other work on the
# machine changes the figures: compare ratios from one run, on a quiet machine.
#   bench/glass/run.sh <build dir> [seconds per sender] [repeats] [seconds still] [seconds of the memory run]
# A memory run of 0 seconds (the default) is left out.
set -e
BUILD=${1:-build}
SECONDS_EACH=${2:-20}
REPEAT=${3:-3}
STILL=${4:-60}
LONG=${5:-0}
BENCH="$BUILD/bench/glass/bench_glass"
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

run() { # display size, then bench_glass arguments
  size=$1
  shift
  xvfb-run -a -s "-screen 0 ${size}x24 +extension RANDR -noreset" "$BENCH" --mode both --seconds "$SECONDS_EACH" "$@" |
    tee -a "$LOG"
}

i=0
while [ "$i" -lt "$REPEAT" ]; do
  for scene in slide moving; do
    run 1920x1080 --scene "$scene"
    run 1920x1080 --scene "$scene" --out 1280x720
    run 3840x2160 --scene "$scene"
  done
  for receivers in 2 4; do
    run 1920x1080 --scene moving --receivers "$receivers"
  done
  i=$((i + 1))
done

python3 - "$LOG" <<'PY'
import statistics, sys
cases = {}
for line in open(sys.argv[1]):
    if not line.startswith("RESULT "):
        continue
    fields = dict(f.split("=", 1) for f in line.split()[1:])
    key = (fields["display"], fields["out"], fields["scene"], int(fields["receivers"]))
    cases.setdefault(key, []).append(fields)
print("case                               | CPU/frame | CPU/second | latency median / p90 | engine ms/frame | loads")
for key in sorted(cases):
    runs = cases[key]
    med = lambda name: statistics.median(float(r[name]) for r in runs)
    label = "%s%s %s, %d receiver(s)" % (key[0], "" if key[0] == key[1] else " -> " + key[1], key[2], key[3])
    print("%-34s | %9.2f | %10.2f | %.2f / %.2f          | %6.2f          | %s" % (
        label, med("cpu_frame"), med("cpu_second"), med("median"), med("p90"), med("engine_cpu_ms"),
        " ".join(r["load"] for r in runs)))
PY

xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" "$BENCH" --mode still --seconds "$STILL"
if [ "$LONG" -gt 0 ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" "$BENCH" --mode memory --seconds "$LONG"
fi
