#!/usr/bin/env bash
# A render longer than a WAV header can state: a tiny 768 kHz stereo float input with 720 s of
# tail gives 4.4 GB, written as RF64 and read back by sox as 720 s. Run by .ci/run as a step of
# its own (about 20 s and 4.4 GB of disk); the files are removed at the end.
#
#   tests/render/long-output.sh [BUILD_DIR]     (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/../.."

render=${1:-build/default}/vexal-render
work=$(mktemp -d /tmp/vexal-long-output.XXXXXX)
trap 'rm -rf "$work"' EXIT

sox -n -r 768000 -c 2 -e float -b 32 "$work/in.wav" trim 0 16s
"$render" "$work/in.wav" -o "$work/long.wav" --tail 720 -q
header=$(head -c 4 "$work/long.wav")
frames=$(soxi -s "$work/long.wav")
expected=$(($(soxi -s "$work/in.wav") + 720 * 768000))
echo "long.wav: $(stat -c %s "$work/long.wav") bytes, header $header, $frames frames"
[[ $header == RF64 ]] || { echo "FAILED: expected an RF64 header" >&2; exit 1; }
[[ $frames == "$expected" ]] || { echo "FAILED: expected $expected frames" >&2; exit 1; }
# The same refused as AIFF, whose header cannot state it, before anything is written.
if "$render" "$work/in.wav" -o "$work/long.aiff" --tail 720 -q 2>"$work/err"; then
  echo "FAILED: AIFF accepted" >&2
  exit 1
fi
[[ ! -e $work/long.aiff ]] || { echo "FAILED: AIFF left behind" >&2; exit 1; }
echo "1 passed, 0 failed"
