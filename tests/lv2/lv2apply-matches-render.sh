#!/usr/bin/env bash
# lilv's command-line host lv2apply renders a file through the bundle; vexal-render --raw renders
# it through vexal.so with the same settings. The two files must be equal sample for sample.
# lv2apply runs the plug-in one frame per run() and sends no transport; vexal-render runs
# one-frame blocks too. Every control is given to both, so that each gets the same floats.
#
# Usage: tests/lv2/lv2apply-matches-render.sh BUILD/lv2/vexal.lv2 BUILD/vexal.so BUILD/vexal-render COMPARE
set -euo pipefail
bundle=$(realpath "$1") plugin=$(realpath "$2") render=$(realpath "$3") compare=$(realpath "$4")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lv2"
ln -s "$bundle" "$scratch/lv2/vexal.lv2"

# 2.1 s of 48 kHz stereo float: 0.1 s of silence, 1.5 s of loud sines, 0.5 s of silence.
sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/in.wav" \
  synth 1.5 sine 440 sine 660 vol 0.9 pad 0.1 0.5

# NAME DELAY_SAMPLES DELAY_VALUE DEPTH KEYON KEYOFF (DELAY_VALUE: the 0..1 value vexal.so maps
# to DELAY_SAMPLES)
case_matches() {
  local name=$1 delay=$2 delay_value=$3 depth=$4 keyon=$5 keyoff=$6
  LV2_PATH=$scratch/lv2:/usr/lib/lv2 timeout 120 lv2apply -i "$scratch/in.wav" \
    -o "$scratch/$name-lv2.wav" -c delay "$delay" -c depth "$depth" -c keyon "$keyon" \
    -c keyoff "$keyoff" urn:vexal:tarvolin
  timeout 120 "$render" "$scratch/in.wav" -o "$scratch/$name-vexal.wav" --plugin "$plugin" \
    --raw -b 1 --set DELAY="$delay_value" --set DEPTH="$depth" --set KEYON="$keyon" \
    --set KEYOFF="$keyoff" --quiet --force
  echo -n "lv2apply, $name: "
  "$compare" equal "$scratch/$name-lv2.wav" "$scratch/$name-vexal.wav"
}

case_matches defaults 20000 0.5 0.5 0.6 0.1
case_matches never-released 1000 0.025 1 0.6 0
# The comparison sees the vibrato: a different DELAY gives a different file.
if "$compare" equal "$scratch/defaults-lv2.wav" "$scratch/never-released-lv2.wav" >/dev/null; then
  echo "lv2apply: renders with different settings are equal; the comparison proves nothing" >&2
  exit 1
fi
