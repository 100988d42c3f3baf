#!/usr/bin/env bash
# Renders test files through vexal.so, or through the LV2 bundle vexal.lv2, in a headless Ardour 7
# session (ardour7-lua, dummy backend, no sound card) and compares Ardour's float WAV exports,
# sample for sample:
#   quiet input (0.3, below KEYON): the export must equal the input exactly;
#   loud input with KEYOFF 0 (the vibrato never stops): the export must equal vexal-render's
#   output exactly up to the frame where the vibrato starts, and after it stay within MIN_SNR dB.
# Everything happens in a throw-away HOME, every Ardour run under a hard timeout.
#
# Usage: scripts/ci/ardour/session-render.sh BUILD/vexal.so|BUILD/lv2/vexal.lv2 [BUILD/vexal-render]
#        (vexal-render defaults to the one in the build folder BUILD; it renders the reference
#        through the vexal.so beside it, and the exports are compared by the vexal-compare there)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

plugin=$(realpath "${1:?usage: session-render.sh BUILD/vexal.so|BUILD/lv2/vexal.lv2 [BUILD/vexal-render]}")
if [[ -d $plugin ]]; then
  format=lv2
  build=$(dirname "$(dirname "$plugin")")  # the bundle is BUILD/lv2/vexal.lv2
  render=$(realpath "${2:-$build/vexal-render}")
  reference_plugin=$(dirname "$render")/vexal.so
else
  format=lxvst
  render=$(realpath "${2:-$(dirname "$plugin")/vexal-render}")
  reference_plugin=$plugin
fi
compare=$(dirname "$render")/vexal-compare
min_snr=60     # dB, signal to difference after the vibrato starts
ardour_timeout=300

fail() { echo "ardour-session: $*" >&2; exit 1; }
for tool in ardour7-lua sox g++; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/setup.sh ardour)"
done
[[ -e $plugin ]] || fail "no plug-in at $plugin"
[[ -f $reference_plugin ]] || fail "no vexal.so at $reference_plugin for the reference render"
[[ -x $render ]] || fail "no vexal-render at $render"
[[ -x $compare ]] || fail "no vexal-compare at $compare"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache XDG_CONFIG_HOME=$scratch/home/.config
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$scratch/lxvst" "$scratch/lv2"

preload=()
if [[ $format == lv2 ]]; then
  # Ardour reads LV2 bundles natively, through lilv, from LV2_PATH: no scan, no workaround.
  cp -r "$plugin" "$scratch/lv2/vexal.lv2"
  export LV2_PATH=$scratch/lv2:/usr/lib/lv2
else
  # Ardour finds the plug-in through LXVST_PATH. It judges a scan cache that is not newer than
  # the module (to the second) stale and then blacklists the module, so the copy is dated back.
  cp "$plugin" "$scratch/lxvst/vexal.so"
  touch -d '-1 minute' "$scratch/lxvst/vexal.so"
  export LXVST_PATH=$scratch/lxvst
  preload=(LD_PRELOAD="$scratch/refresh-plugins.so")
fi

# The export format: plain WAV, 32-bit float, no dither, no normalising, at the session rate.
cp "$here/export-float.format" "$here/export-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
preset=$(grep -o '<ExportPreset id="[^"]*"' "$here/export-float.preset" | cut -d'"' -f2)

g++ -std=c++20 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$scratch/refresh-plugins.so" \
  "$here/refresh-plugins.cpp" -ldl

# Test files: 48 kHz stereo float, a 440 Hz sine on the left and 660 Hz on the right. The loud
# one starts after a quarter second of silence so the onset lies inside the export.
make_input() {  # NAME AMPLITUDE LEAD_SILENCE
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/$1.wav" \
    synth 3 sine 440 sine 660 vol "$2" pad "$3" 0
  sox "$scratch/$1.wav" -e floating-point -b 32 "$scratch/$1-L.wav" remix 1
  sox "$scratch/$1.wav" -e floating-point -b 32 "$scratch/$1-R.wav" remix 2
}
frames_of() { sox --i -s "$1"; }

# Runs one Ardour session: NAME CHECK [NAME=VALUE...]; leaves the export in $scratch/NAME-ardour.wav
# and runs CHECK (a function comparing it) on it.
# Ardour 7.3 now and then aborts with a corrupt heap in its export teardown, after the export is
# written (docs/TESTING.md: Ardour). An abort is Ardour's own when the export was written and passes
# the check: it is reported as such and the session counts. An abort before a good export is
# tried once more; a second one fails.
ardour_render() {
  local name=$1 check=$2 status attempt log=$scratch/$1-ardour.log
  shift 2
  for attempt in 1 2; do
    status=0
    rm -rf "$scratch/$name-session" "$scratch/$name-export" "$scratch/$name-ardour.wav"
    mkdir -p "$scratch/$name-export"
    env "${preload[@]}" timeout --kill-after=10 "$ardour_timeout" \
      ardour7-lua "$here/session-render.lua" "$scratch/$name-session" \
      "$(frames_of "$scratch/$name.wav")" "$scratch/$name-L.wav" "$scratch/$name-R.wav" \
      "$scratch/$name-export" "$name" "$preset" "$format" "$@" >"$log" 2>&1 || status=$?
    grep '^ardour-session:' "$log" || true
    if [[ $status -eq 124 || $status -eq 137 ]]; then
      fail "Ardour hung on the $name render and was killed after $ardour_timeout s"
    fi
    [[ $status -eq 0 || $status -eq 134 ]] && take_export "$name"
    if [[ $status -eq 134 ]]; then
      local cause
      cause=$(grep -E 'free|corruption|invalid' "$log" | tail -n 1 || true)
      if [[ -f $scratch/$name-ardour.wav ]] && "$check" >/dev/null; then
        echo "ardour-session: WARNING: Ardour aborted after a good $name export ($cause):" \
          "Ardour's own teardown fault, the export counts" >&2
        status=0
      elif [[ $attempt -eq 1 ]]; then
        echo "ardour-session: WARNING: Ardour aborted on the $name render before a good" \
          "export ($cause); trying once more" >&2
        continue
      fi
    fi
    break
  done
  if [[ $status -ne 0 ]]; then
    echo "ardour-session: Ardour's log of the $name render:" >&2
    tail -n 40 "$log" >&2
    fail "Ardour failed on the $name render (exit $status)"
  fi
  [[ -f $scratch/$name-ardour.wav ]] || fail "the $name render exported no single WAV file"
  "$check" || fail "$name: Ardour's export does not match"
}

# Moves the session's single exported WAV file to $scratch/NAME-ardour.wav, if there is one.
take_export() {
  local exports=("$scratch/$1-export"/*.wav)
  [[ ${#exports[@]} -eq 1 && -f ${exports[0]} ]] && mv "${exports[0]}" "$scratch/$1-ardour.wav"
  return 0
}

quiet_matches() { "$compare" equal "$scratch/quiet-ardour.wav" "$scratch/quiet.wav"; }
loud_matches() {
  "$compare" vibrato "$scratch/loud-ardour.wav" "$scratch/loud-reference.wav" \
    "$scratch/loud.wav" "$min_snr"
}

make_input quiet 0.3 0
ardour_render quiet quiet_matches

# The bundle's DELAY port is in samples, and Ardour sets every LV2 port to the description's
# default: the reference gets the same values through vexal.so's 0..1 mapping.
if [[ $format == lv2 ]]; then
  reference_settings=(--set DELAY=0.5 --set DEPTH=0.5 --set KEYON=0.6 --set KEYOFF=0)
else
  reference_settings=(--set KEYOFF=0)
fi
make_input loud 0.9 0.25
"$render" "$scratch/loud.wav" -o "$scratch/loud-reference.wav" --plugin "$reference_plugin" \
  "${reference_settings[@]}" --force --quiet
ardour_render loud loud_matches KEYOFF=0
echo "ardour-session: Ardour 7 renders through the $format plug-in match"
