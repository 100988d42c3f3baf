#!/usr/bin/env bash
# Renders test files through vexal.so in a headless Audacity 3.2 (scripts/audacity/render.sh) and
# compares the float WAV exports with vexal-render's output, sample for sample:
#   quiet  sines at 0.3, below KEYON: the export equals the input;
#   loud   silence, then sines at 0.9, default parameters: the export equals vexal-render's;
#   bursts loud bursts with growing silent gaps, whose output depends on where blocks end (the
#          vibrato stops after a whole quiet block): the export equals vexal-render's with
#          Audacity's blocks, a first block of 256 frames and then blocks of 8192;
#   params the bursts with DELAY, DEPTH, KEYON and KEYOFF set through the effect's dialog: the
#          export equals vexal-render's with the same values and blocks.
# The script also checks that the bursts' output does depend on the blocks and that the
# parameters change it, so that each comparison can fail.
#
# Usage: scripts/audacity/compare-exports.sh PATH/vexal.so [PATH/vexal-render]
#        (vexal-render defaults to the one beside vexal.so). Screenshots of a step that timed out
#        go to $VEXAL_AUDACITY_SCREENSHOTS (default: the current folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

plugin=$(realpath "${1:?usage: compare-exports.sh PATH/vexal.so [PATH/vexal-render]}")
render=$(realpath "${2:-$(dirname "$plugin")/vexal-render}")
params=(DELAY=0.25 DEPTH=0.75 KEYON=0.5 KEYOFF=0.125) # slider steps with exact binary values

fail() { echo "audacity-compare: $*" >&2; exit 1; }
for tool in sox g++; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/setup.sh)"
done
[[ -f $plugin ]] || fail "no plug-in at $plugin"
[[ -x $render ]] || fail "no vexal-render at $render"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$scratch/compare-renders" \
  "$here/../ardour/compare-renders.cpp" -lsndfile

# Test files: 48 kHz stereo float, a 440 Hz sine on the left and 660 Hz on the right.
synth() { # NAME FRAMES AMPLITUDE LEAD_SILENCE_FRAMES TRAIL_SILENCE_FRAMES
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/$1.wav" \
    synth "$2s" sine 440 sine 660 vol "$3" pad "$4s" "$5s"
}
synth quiet 144000 0.3 0 0
synth loud 144000 0.9 12000 0
# Bursts of half a second, each followed by a longer gap, from below one 8192-frame block to
# several: which gaps hold a whole quiet block, and so stop the vibrato, depends on where blocks end.
bursts=()
for gap in 2000 5000 8000 11000 14000 17000 20000 23000; do
  synth "burst-$gap" 24000 0.9 0 "$gap"
  bursts+=("$scratch/burst-$gap.wav")
done
sox "${bursts[@]}" "$scratch/bursts.wav"

# Audacity's blocks as a vexal-render pattern: 256 frames, then 8192 frames to the end.
frames=$(sox --i -s "$scratch/bursts.wav")
audacity_blocks=256$(printf ',8192%.0s' $(seq $((frames / 8192 + 2))))
reference() { # NAME INPUT [vexal-render options]
  local name=$1 input=$2
  shift 2
  "$render" "$scratch/$input.wav" -o "$scratch/$name.wav" --plugin "$plugin" --force --quiet "$@"
}
reference loud-reference loud
reference bursts-reference bursts -b "$audacity_blocks"
reference bursts-512 bursts
set_options=()
for setting in "${params[@]}"; do set_options+=(--set "$setting"); done
reference params-reference bursts -b "$audacity_blocks" "${set_options[@]}"

compare() { "$scratch/compare-renders" equal "$@"; }
compare "$scratch/bursts-reference.wav" "$scratch/bursts-512.wav" >/dev/null &&
  fail "the bursts render the same with Audacity's blocks and with 512-frame blocks: not a test of the blocks"
compare "$scratch/params-reference.wav" "$scratch/bursts-reference.wav" >/dev/null &&
  fail "the parameters ${params[*]} do not change the bursts' output: not a test of the dialog"

"$here/render.sh" --screenshots "${VEXAL_AUDACITY_SCREENSHOTS:-.}" "$plugin" \
  "$scratch/quiet.wav" "$scratch/quiet-audacity.wav" -- \
  "$scratch/loud.wav" "$scratch/loud-audacity.wav" -- \
  "$scratch/bursts.wav" "$scratch/bursts-audacity.wav" -- \
  "$scratch/bursts.wav" "$scratch/params-audacity.wav" "${params[@]}"

failed=0
check() { # WHAT EXPORT EXPECTED
  local result status=0
  result=$(compare "$2" "$3") || status=$?
  echo "audacity-compare: $1: $result"
  [[ $status -eq 0 ]] || failed=1
}
check "quiet input, export against the input" "$scratch/quiet-audacity.wav" "$scratch/quiet.wav"
check "loud input, export against vexal-render" "$scratch/loud-audacity.wav" \
  "$scratch/loud-reference.wav"
check "bursts, export against vexal-render -b 256,8192,..." "$scratch/bursts-audacity.wav" \
  "$scratch/bursts-reference.wav"
check "bursts with ${params[*]} set in the dialog, export against vexal-render" \
  "$scratch/params-audacity.wav" "$scratch/params-reference.wav"
[[ $failed -eq 0 ]] || fail "Audacity's exports differ from the expected audio"
echo "audacity-compare: Audacity 3.2 exports match"
