#!/usr/bin/env bash
# Whole-process wall time of vexal-render against ffmpeg's vibrato filter on the same generated
# 10-minute 48 kHz stereo float WAV, in interleaved runs; then vexal-render's peak memory for a
# 1-minute and a 60-minute file (flat memory means the two agree).
#
#   benchmarks/compare-ffmpeg.sh [BUILD_DIR] [RUNS]     (defaults: build/default, 5)
#
# Both programs read the same file and write 32-bit float WAV. Needs ffmpeg and /usr/bin/time.
# Work files live in a temporary directory that is removed at the end; the 60-minute file
# (about 1.4 GB, twice with its output) exists only while it is measured.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${2:-5}
render="$build/vexal-render"
[[ -x $render ]] || { echo "no $render: build it first (cmake --build --preset default)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }

work=$(mktemp -d /tmp/vexal-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Stereo test signal: a tone in one-second bursts every three seconds over a quiet second tone,
# so that the effect goes through onsets, countdowns, vibratos and releases.
make_input() {  # seconds file
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.7*sin(2*PI*220*t)*lt(mod(t\,3)\,1)+0.01*sin(2*PI*3000*t)|0.7*sin(2*PI*330*t)*lt(mod(t\,3)\,1)+0.01*sin(2*PI*2000*t):s=48000:d=$1" \
    -c:a pcm_f32le "$2"
}

# Prints "seconds peak-kilobytes" of one whole run of the command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}

render_file() { measure "$render" "$1" -o "$work/out-vexal.wav" -f -q; }
ffmpeg_file() {
  measure ffmpeg -nostdin -loglevel error -y -i "$1" -af vibrato -c:a pcm_f32le "$work/out-ffmpeg.wav"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "generating a 10-minute 48 kHz stereo float WAV ..."
make_input 600 "$work/in.wav"
render_file "$work/in.wav" >/dev/null  # warm the page cache and both binaries
ffmpeg_file "$work/in.wav" >/dev/null

printf '%-5s %14s %14s\n' run "vexal-render s" "ffmpeg s"
: >"$work/vexal.times"
: >"$work/ffmpeg.times"
for ((run = 1; run <= runs; run++)); do
  read -r vexal_s _ < <(render_file "$work/in.wav")
  read -r ffmpeg_s _ < <(ffmpeg_file "$work/in.wav")
  echo "$vexal_s" >>"$work/vexal.times"
  echo "$ffmpeg_s" >>"$work/ffmpeg.times"
  printf '%-5s %14s %14s\n' "$run" "$vexal_s" "$ffmpeg_s"
done
vexal_median=$(median <"$work/vexal.times")
ffmpeg_median=$(median <"$work/ffmpeg.times")
awk -v v="$vexal_median" -v f="$ffmpeg_median" 'BEGIN {
  printf "median: vexal-render %.2f s, ffmpeg -af vibrato %.2f s, ratio %.2f\n", v, f, v / f }'
rm -f "$work/in.wav" "$work"/out-*.wav

for minutes in 1 60; do
  make_input $((minutes * 60)) "$work/long.wav"
  read -r seconds kilobytes < <(render_file "$work/long.wav")
  printf 'vexal-render, %2d-minute file: %6.2f s, peak RSS %6.1f MiB\n' "$minutes" "$seconds" \
    "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')"
  rm -f "$work/long.wav" "$work"/out-*.wav
done
