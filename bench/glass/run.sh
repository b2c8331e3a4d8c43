#!/bin/sh
# Runs the glass-to-glass comparison of the engine with ffmpeg and prints the
# medians over the repeats, with the load averages seen at the start of each
# sender's runs. Other work on the machine changes the figures, ffmpeg's most
# (it falls behind once it has no core to spare: see its share of a core in
# each line): compare figures from one run, on a quiet machine.
#   bench/glass/run.sh <build dir> [seconds per sender] [repeats] [seconds still] [seconds of the memory run] [set]
# set: "presenter" runs only the presenter's table (a small change against
# ffmpeg and against our own whole-screen change); "all" (the default) adds
# the whole-screen, 4K, several-receiver, still and memory runs.
# A memory run of 0 seconds (the default) is left out. BENCH names another
# bench_glass (one built from an earlier commit, say); PRESENTER_SCENES picks
# the presenter's cases ("row clock" by default).
set -e
BUILD=${1:-build}
SECONDS_EACH=${2:-20}
REPEAT=${3:-3}
STILL=${4:-60}
LONG=${5:-0}
SET=${6:-all}
BENCH=${BENCH:-"$BUILD/bench/glass/bench_glass"}
PRESENTER_SCENES=${PRESENTER_SCENES:-"row clock"}
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

run() { # display size, then bench_glass arguments
  size=$1
  shift
  xvfb-run -a -s "-screen 0 ${size}x24 +extension RANDR -noreset" "$BENCH" --seconds "$SECONDS_EACH" "$@" |
    tee -a "$LOG"
}

# The presenter's cases, each painted 29.3 times a second: "row", a 32-row
# time code alone; "clock", a 40-cell time code across the top and a progress
# box lower down, drawn one after the other. Each repeat is one pair per
# case (the engine, then ffmpeg, on the same screen), then the engine alone
# on a whole screen moving at the same painter rate.
i=0
while [ "$i" -lt "$REPEAT" ]; do
  for sizes in "1920x1080 1920x1080" "1280x720 1280x720" "1920x1080 1280x720"; do
    set -- $sizes
    for scene in $PRESENTER_SCENES; do
      run "$1" --mode both --scene "$scene" --out "$2"
    done
    run "$1" --mode engine --scene moving --out "$2"
  done
  i=$((i + 1))
done

python3 - "$LOG" <<'PY'
import statistics, sys
small, whole = {}, {}
for line in open(sys.argv[1]):
    if not line.startswith("RESULT "):
        continue
    f = dict(x.split("=", 1) for x in line.split()[1:])
    key = (f["display"], f["out"])
    if f["scene"] in ("row", "clock") and float(f["ffmpeg_median"]) > 0:
        small.setdefault((f["scene"],) + key, []).append(f)
    elif f["scene"] == "moving" and f["ffmpeg_frames"] == "0":
        whole.setdefault(key, []).append(f)
print("presenter's changes at 29.3/s (row: a 32-row time code; clock: a time code and a progress box), medians of the pairs;")
print("ours whole screen at the same rate")
print("case                       | ours median / p90 | ffmpeg's median / p90 | ratio | CPU/frame ours/ffmpeg (ms) | "
      "ours whole screen | small/whole | loads ours/ffmpeg")
for key in sorted(small, key=lambda k: (k[0], k[1], k[2]), reverse=True):
    runs = small[key]
    med = lambda name, rs=runs: statistics.median(float(r[name]) for r in rs)
    wm = statistics.median(float(r["engine_median"]) for r in whole.get(key[1:], [])) if whole.get(key[1:]) else 0
    label = key[0] + " " + (key[1] if key[1] == key[2] else key[1] + " -> " + key[2])
    print("%-26s | %5.1f / %5.1f ms  | %5.1f / %5.1f ms      | %.2f  | %.2f (%.1f / %.1f)           | %5.1f ms          | %.2f        | %s" % (
        label, med("engine_median"), med("engine_p90"), med("ffmpeg_median"), med("ffmpeg_p90"), med("median"),
        med("cpu_frame"), med("engine_cpu_ms"), med("ffmpeg_cpu_ms"), wm,
        med("engine_median") / wm if wm else 0, " ".join(r["load"] for r in runs)))
PY

[ "$SET" = "presenter" ] && exit 0

: >"$LOG"
i=0
while [ "$i" -lt "$REPEAT" ]; do
  for scene in slide moving; do
    run 1920x1080 --mode both --scene "$scene"
    run 1920x1080 --mode both --scene "$scene" --out 1280x720
    run 3840x2160 --mode both --scene "$scene"
  done
  for receivers in 2 4; do
    run 1920x1080 --mode both --scene moving --receivers "$receivers"
  done
  # Receivers that negotiate the stream cipher: one encipherment per receiver.
  for receivers in 1 4; do
    run 1920x1080 --mode engine --scene moving --receivers "$receivers" --cipher on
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
    key = (fields["display"], fields["out"], fields["scene"], int(fields["receivers"]), fields.get("cipher", "off"))
    cases.setdefault(key, []).append(fields)
print("case                               | CPU/frame | CPU/second | latency median / p90 | engine ms/frame | loads")
for key in sorted(cases):
    runs = cases[key]
    med = lambda name: statistics.median(float(r[name]) for r in runs)
    label = "%s%s %s, %d receiver(s)%s" % (key[0], "" if key[0] == key[1] else " -> " + key[1], key[2], key[3],
                                          ", enciphered" if key[4] == "on" else "")
    print("%-34s | %9.2f | %10.2f | %.2f / %.2f          | %6.2f          | %s" % (
        label, med("cpu_frame"), med("cpu_second"), med("median"), med("p90"), med("engine_cpu_ms"),
        " ".join(r["load"] for r in runs)))
PY

xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" "$BENCH" --mode still --seconds "$STILL"
if [ "$LONG" -gt 0 ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24 +extension RANDR -noreset" "$BENCH" --mode memory --seconds "$LONG"
fi
