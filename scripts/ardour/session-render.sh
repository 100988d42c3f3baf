#!/usr/bin/env bash
# Renders test files through vexal.so in a headless Ardour 7 session (ardour7-lua, dummy backend,
# no sound card) and compares Ardour's float WAV exports, sample for sample:
#   quiet input (0.3, below KEYON): the export must equal the input exactly;
#   loud input with KEYOFF 0 (the vibrato never stops): the export must equal vexal-render's
#   output exactly up to the frame where the vibrato starts, and after it stay within MIN_SNR dB.
# Everything happens in a throw-away HOME, every Ardour run under a hard timeout.
#
# Usage: scripts/ardour/session-render.sh PATH/vexal.so [PATH/vexal-render]
#        (vexal-render defaults to the one beside vexal.so)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

plugin=$(realpath "${1:?usage: session-render.sh PATH/vexal.so [PATH/vexal-render]}")
render=$(realpath "${2:-$(dirname "$plugin")/vexal-render}")
min_snr=60     # dB, signal to difference after the vibrato starts
ardour_timeout=300

fail() { echo "ardour-session: $*" >&2; exit 1; }
for tool in ardour7-lua sox g++; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/setup.sh ardour)"
done
[[ -f $plugin ]] || fail "no plug-in at $plugin"
[[ -x $render ]] || fail "no vexal-render at $render"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache XDG_CONFIG_HOME=$scratch/home/.config
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$scratch/lxvst"

# Ardour finds the plug-in through LXVST_PATH. It judges a scan cache that is not newer than the
# module (to the second) stale and then blacklists the module, so the copy is dated back.
cp "$plugin" "$scratch/lxvst/vexal.so"
touch -d '-1 minute' "$scratch/lxvst/vexal.so"
export LXVST_PATH=$scratch/lxvst

# The export format: plain WAV, 32-bit float, no dither, no normalising, at the session rate.
cp "$here/export-float.format" "$here/export-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
preset=$(grep -o '<ExportPreset id="[^"]*"' "$here/export-float.preset" | cut -d'"' -f2)

g++ -std=c++20 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$scratch/refresh-plugins.so" \
  "$here/refresh-plugins.cpp" -ldl
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$scratch/compare-renders" \
  "$here/compare-renders.cpp" -lsndfile

# Test files: 48 kHz stereo float, a 440 Hz sine on the left and 660 Hz on the right. The loud
# one starts after a quarter second of silence so the onset lies inside the export.
make_input() {  # NAME AMPLITUDE LEAD_SILENCE
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/$1.wav" \
    synth 3 sine 440 sine 660 vol "$2" pad "$3" 0
  sox "$scratch/$1.wav" -e floating-point -b 32 "$scratch/$1-L.wav" remix 1
  sox "$scratch/$1.wav" -e floating-point -b 32 "$scratch/$1-R.wav" remix 2
}
frames_of() { sox --i -s "$1"; }

# Runs one Ardour session: NAME [NAME=VALUE...]; leaves the export in $scratch/NAME-export/.
# Ardour 7.3 sometimes aborts with a corrupt heap when the Lua script frees its export objects,
# after the export is written (a few runs in a hundred; not seen with Ardour's own Lua amplifier
# in the plug-in's place). Such a run is reported and tried once more; a second abort fails.
ardour_render() {
  local name=$1 status attempt log=$scratch/$1-ardour.log
  shift
  for attempt in 1 2; do
    status=0
    rm -rf "$scratch/$name-session" "$scratch/$name-export"
    mkdir -p "$scratch/$name-export"
    LD_PRELOAD=$scratch/refresh-plugins.so timeout --kill-after=10 "$ardour_timeout" \
      ardour7-lua "$here/session-render.lua" "$scratch/$name-session" \
      "$(frames_of "$scratch/$name.wav")" "$scratch/$name-L.wav" "$scratch/$name-R.wav" \
      "$scratch/$name-export" "$name" "$preset" "$@" >"$log" 2>&1 || status=$?
    grep '^ardour-session:' "$log" || true
    if [[ $status -eq 124 || $status -eq 137 ]]; then
      fail "Ardour hung on the $name render and was killed after $ardour_timeout s"
    fi
    [[ $status -eq 134 && $attempt -eq 1 ]] || break
    echo "ardour-session: WARNING: Ardour aborted on the $name render" \
      "($(grep -E 'free|corruption|invalid' "$log" | tail -n 1)); trying once more" >&2
  done
  if [[ $status -ne 0 ]]; then
    echo "ardour-session: Ardour's log of the $name render:" >&2
    tail -n 40 "$log" >&2
    fail "Ardour failed on the $name render (exit $status)"
  fi
  local exports=("$scratch/$name-export"/*.wav)
  [[ ${#exports[@]} -eq 1 && -f ${exports[0]} ]] ||
    fail "the $name render exported no single WAV file"
  mv "${exports[0]}" "$scratch/$name-ardour.wav"
}

make_input quiet 0.3 0
ardour_render quiet
"$scratch/compare-renders" equal "$scratch/quiet-ardour.wav" "$scratch/quiet.wav" ||
  fail "quiet input: Ardour's export is not the input"

make_input loud 0.9 0.25
"$render" "$scratch/loud.wav" -o "$scratch/loud-reference.wav" --plugin "$plugin" \
  --set KEYOFF=0 --force --quiet
ardour_render loud KEYOFF=0
"$scratch/compare-renders" vibrato "$scratch/loud-ardour.wav" "$scratch/loud-reference.wav" \
  "$scratch/loud.wav" "$min_snr" ||
  fail "vibrato: Ardour's export does not match vexal-render's output"
echo "ardour-session: Ardour 7 renders match"
