#!/usr/bin/env bash
# Renders test files through vexal.so, and through the LV2 bundle vexal.lv2 when it is given, in a
# headless Audacity 3.2 (scripts/ci/audacity/render.sh) and compares the float WAV exports with
# vexal-render's output, sample for sample:
#   quiet  sines at 0.3, below KEYON: the export is the input;
#   loud   silence, then sines at 0.9, default parameters;
#   bursts loud bursts with growing silent gaps, whose output depends on where blocks end (the
#          vibrato stops after a whole quiet block), default parameters;
#   params the bursts with DELAY, DEPTH, KEYON and KEYOFF set through the effect's dialog.
# Each export must equal vexal-render's output (the quiet one: the input) for the way Audacity runs
# both formats: a first block of 256 frames, then blocks of 8192, and the 256-frame delay
# compensated. With both formats, every LV2 export must equal the vexal.so export. The script also
# checks that the bursts' output does depend on the blocks and that the parameters change it, so
# that each comparison can fail.
#
# Usage: scripts/ci/audacity/compare-exports.sh BUILD/vexal.so [BUILD/lv2/vexal.lv2]
#        (vexal-render and vexal-compare are the ones beside vexal.so). Screenshots of a step
#        that timed out go to $VEXAL_AUDACITY_SCREENSHOTS (default: the current folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage="usage: compare-exports.sh BUILD/vexal.so [BUILD/lv2/vexal.lv2]"
plugin=$(realpath "${1:?$usage}")
bundle=$([[ -z ${2:-} ]] || realpath "$2")
render=$(dirname "$plugin")/vexal-render
comparer=$(dirname "$plugin")/vexal-compare
params=(DELAY=0.25 DEPTH=0.75 KEYON=0.5 KEYOFF=0.125) # slider steps with exact binary values

fail() { echo "audacity-compare: $*" >&2; exit 1; }
for tool in sox; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/setup.sh)"
done
[[ -f $plugin ]] || fail "no plug-in at $plugin"
[[ -z $bundle || -f $bundle/manifest.ttl ]] || fail "no LV2 bundle at $bundle"
[[ -x $render ]] || fail "no vexal-render at $render"
[[ -x $comparer ]] || fail "no vexal-compare at $comparer"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
compare() { "$comparer" "$@"; }

# Test files: 48 kHz stereo float, a 440 Hz sine on the left and 660 Hz on the right.
synth() { # NAME FRAMES AMPLITUDE LEAD_SILENCE_FRAMES TRAIL_SILENCE_FRAMES
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/$1.wav" \
    synth "$2s" sine 440 sine 660 vol "$3" pad "$4s" "$5s"
}
synth quiet 144000 0.3 0 0
synth loud 144000 0.9 12000 0
# Bursts of half a second, each followed by a longer gap, from below one 8192-frame block to
# several: which gaps hold a whole quiet block, and so stop the vibrato, depends on where blocks
# end.
bursts=()
for gap in 2000 5000 8000 11000 14000 17000 20000 23000; do
  synth "burst-$gap" 24000 0.9 0 "$gap"
  bursts+=("$scratch/burst-$gap.wav")
done
sox "${bursts[@]}" "$scratch/bursts.wav"
frames=$(sox --i -s "$scratch/bursts.wav")
set_options=()
for setting in "${params[@]}"; do set_options+=(--set "$setting"); done

failed=0
check() { # WHAT MODE EXPORT EXPECTED
  local what=$1 result status=0
  shift
  result=$(compare "$@") || status=$?
  echo "audacity-compare: $what: $result"
  [[ $status -eq 0 ]] || failed=1
}

# vexal-render's references, with Audacity's blocks: a first block of 256 frames, then 8192s.
blocks=256$(printf ',8192%.0s' $(seq $((frames / 8192 + 2))))
reference() { # NAME INPUT [vexal-render option...]
  local name=$1 input=$2
  shift 2
  "$render" "$scratch/$input.wav" -o "$scratch/$name.wav" --plugin "$plugin" --force --quiet "$@"
}
reference loud-reference loud
reference bursts-reference bursts -b "$blocks"
reference bursts-512 bursts
reference params-reference bursts -b "$blocks" "${set_options[@]}"
compare equal "$scratch/bursts-reference.wav" "$scratch/bursts-512.wav" >/dev/null &&
  fail "the bursts render the same with Audacity's blocks and 512-frame blocks:" \
    "not a test of the blocks"
compare equal "$scratch/params-reference.wav" "$scratch/bursts-reference.wav" >/dev/null &&
  fail "the parameters ${params[*]} do not change the bursts' output: not a test of the dialog"

# One format: FORMAT PLUGIN. Its exports are compared with the references.
leg() {
  local format=$1 module=$2 out=$scratch/$1
  mkdir -p "$out"
  "$here/render.sh" --screenshots "${VEXAL_AUDACITY_SCREENSHOTS:-.}" "$module" \
    "$scratch/quiet.wav" "$out/quiet.wav" -- \
    "$scratch/loud.wav" "$out/loud.wav" -- \
    "$scratch/bursts.wav" "$out/bursts.wav" -- \
    "$scratch/bursts.wav" "$out/params.wav" "${params[@]}"

  check "$format, quiet input, export against the input" equal "$out/quiet.wav" \
    "$scratch/quiet.wav"
  check "$format, loud input, export against vexal-render" equal "$out/loud.wav" \
    "$scratch/loud-reference.wav"
  check "$format, bursts, export against vexal-render -b ${blocks:0:15}..." equal \
    "$out/bursts.wav" "$scratch/bursts-reference.wav"
  check "$format, bursts with ${params[*]} set in the dialog, export against vexal-render" equal \
    "$out/params.wav" "$scratch/params-reference.wav"
}

leg vexal.so "$plugin"
if [[ -n $bundle ]]; then
  leg vexal.lv2 "$bundle"
  for input in quiet loud bursts params; do
    check "$input input, LV2 export against the vexal.so export" equal \
      "$scratch/vexal.lv2/$input.wav" "$scratch/vexal.so/$input.wav"
  done
fi
[[ $failed -eq 0 ]] || fail "Audacity's exports differ from the expected audio"
echo "audacity-compare: Audacity 3.2 exports match"
