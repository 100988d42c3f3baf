#!/bin/sh
# Renders the built-in demo and draws the spectrograms of the dry and the processed phrase into
# docs/demo-spectrogram.png: dry above, processed below, on one time axis, so that the vibrato
# can be seen to start after each loud onset and to stop in the gap after the note.
# Needs sox and a build of vexal-render.
#
#   scripts/make-spectrogram.sh [BUILD_DIR]     (default: build/default)
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build/default"}
tool="$build/vexal-render"
[ -x "$tool" ] || { echo "make-spectrogram.sh: $tool not found; build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" --quiet -o "$work/vexal-demo.wav"

# The left channels of both files become the two channels of one picture. Resampling to 4 kHz
# shows 0 to 2 kHz, where the notes' harmonics make the vibrato easy to see.
sox -V1 -M "$work/vexal-demo-dry.wav" "$work/vexal-demo.wav" -n remix 1 3 rate 4k \
  spectrogram -x 1000 -Y 720 -z 70 \
  -t "vexal-render demo: dry (channel 1, top) and processed (channel 2, bottom)" \
  -c "default parameters" -o "$work/spectrogram.png"
mv "$work/spectrogram.png" "$repo/docs/demo-spectrogram.png"
echo "wrote $repo/docs/demo-spectrogram.png"
