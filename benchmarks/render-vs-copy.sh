#!/usr/bin/env bash
# Whole-process wall time of `vexal-render IN -o OUT` (the default effect) against a plain
# `sox IN OUT` copy of the same generated 10-minute 48 kHz stereo float WAV, in alternating runs,
# with the median of each, their ratio, the machine's load and its CPU model.
#
#   benchmarks/render-vs-copy.sh [BUILD_DIR] [RUNS] [SIGNAL] [WORK_FOLDER]
#       (defaults: build/default, 9, noise, a fresh folder in /dev/shm, else in /tmp)
#
# SIGNAL "noise" is pink noise at an even level: the effect stays in its steady state, as through
# most of a recording, and the figure shows the tool's own cost. "swells" is two tones whose level
# swells and falls three times a second, so that the effect keeps going through onsets, vibratos
# and releases: the figure then includes the effect's own cost at its highest.
#
# A folder in memory (/dev/shm) measures the two processes rather than the disk. The machine may be
# shared: the load average is printed before and after, and the runs alternate so that a change
# of load weighs on both. Needs sox and /usr/bin/time (`scripts/setup.sh time` installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${2:-9}
render="$build/vexal-render"
[[ -x $render ]] || { echo "no $render: build it first (cmake --build --preset default)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed (scripts/setup.sh)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (scripts/setup.sh time)" >&2; exit 1; }

signal=${3:-noise}
parent=${4:-$([[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo /tmp)}
work=$(mktemp -d "$parent/vexal-render-vs-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT

case $signal in
  noise) sox -n -r 48000 -c 2 -e float -b 32 "$work/in.wav" synth 600 pinknoise vol 0.5 ;;
  swells)
    sox -n -r 48000 -c 2 -e float -b 32 "$work/in.wav" synth 600 sine 220 sine 330 \
      tremolo 0.33 100 vol 0.7
    ;;
  *) echo "SIGNAL is noise or swells" >&2; exit 2 ;;
esac

seconds() {  # the wall time of one run of the command
  /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "signal: $signal, 600 s at 48 kHz, stereo float WAV; work folder $parent"
echo "CPU:  $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/render.txt"
: >"$work/copy.txt"
# One warm-up of each, so that the input is in the page cache and the programs are loaded.
seconds "$render" "$work/in.wav" -o "$work/out-render.wav" -f -q >/dev/null
seconds sox "$work/in.wav" "$work/out-copy.wav" >/dev/null
for ((run = 1; run <= runs; run++)); do
  seconds "$render" "$work/in.wav" -o "$work/out-render.wav" -f -q >>"$work/render.txt"
  seconds sox "$work/in.wav" "$work/out-copy.wav" >>"$work/copy.txt"
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

render_median=$(median <"$work/render.txt")
copy_median=$(median <"$work/copy.txt")
echo "vexal-render runs (s): $(tr '\n' ' ' <"$work/render.txt")"
echo "sox copy runs (s):     $(tr '\n' ' ' <"$work/copy.txt")"
awk -v r="$render_median" -v c="$copy_median" 'BEGIN {
  printf "median: vexal-render %.3f s, sox copy %.3f s, ratio %.2f (target <= 1.20)\n", r, c, r / c
}'
