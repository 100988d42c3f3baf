#!/usr/bin/env bash
# Renders a loud and a quiet test file through the LV2 bundle in the command-line hosts people use
# (Debian's binaries, run as black boxes) and compares every output with vexal-render's, sample
# for sample:
#   ffmpeg 5.1      the lv2 filter
#   GStreamer 1.22  gst-launch-1.0 with the bundle's element urn-vexal-tarvolin
#   ecasound 2.9    -elv2:URI,VALUES...
#   lv2file         lilv-based file host
#   lv2apply        lilv's own file host
#   jalv            under a private JACK server on the dummy driver, fed and recorded by
#                   BUILD/lv2-hosts/vexal-jack-feed in freewheel mode
# Each host renders with the description's defaults and with DELAY 10000, DEPTH 0.75, KEYON 0.5
# and KEYOFF 0.125, in its default blocks and, where it lets you choose, in a second block size.
# Before that the same command runs a stand-in plug-in with the bundle's ports
# (BUILD/lv2-hosts/lv2/block-logger.lv2) that logs every run(): the blocks it saw become
# vexal-render's -b. None of these hosts takes the 256-frame latency out, so vexal-render runs
# with --raw. jalv runs its plug-in from its start, before the file arrives, and the output
# depends on how many blocks ran before (the effect's ring positions run on from activation):
# BUILD/lv2-hosts/jack-start-gate.so, preloaded into jalv, holds its cycles until the feeder
# starts, the feeder sends 7 blocks of silence before the file, and vexal-render gets the same
# lead-in of silence, which is then cut off its output. The script also checks that the block
# size, the parameters and the lead-in change the loud output, so that every comparison can fail.
#
# Usage: scripts/ci/lv2-hosts/run-lv2-hosts.sh [BUILD]   (default build/default, already built)
# Needs ffmpeg, gstreamer1.0-tools, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, ecasound,
# lv2file, lilv-utils, jalv, jackd2, libjack-jackd2-dev (at configure time, for the JACK helpers)
# and sox (.ci/run installs them).
set -euo pipefail
cd "$(dirname "$0")/../../.."

build=$(realpath "${1:-build/default}")
render=$build/vexal-render
compare=$build/vexal-compare
fail() { echo "lv2-hosts: $*" >&2; exit 1; }
for built in "$render" "$compare" "$build/vexal.so" "$build/lv2/vexal.lv2/vexal-lv2.so" \
  "$build/lv2-hosts/lv2/block-logger.lv2/block-logger.so" "$build/lv2-hosts/vexal-jack-feed" \
  "$build/lv2-hosts/jack-start-gate.so"; do
  [[ -e $built ]] || fail "$built not found: build first (cmake --build --preset default)"
done
for tool in ffmpeg gst-launch-1.0 ecasound lv2file lv2apply jalv jackd sox; do
  command -v "$tool" >/dev/null || fail "$tool missing (see the usage note in $0)"
done

scratch=$(mktemp -d)
jackd_pid=
stop_jackd() {
  [[ -z $jackd_pid ]] || { kill "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" || true; }
  jackd_pid=
}
trap 'stop_jackd; rm -rf "$scratch"' EXIT
# Only the built bundle and the logger (absolute folders: lilv cannot map a relative one); the
# hosts' caches and settings in a throw-away HOME.
export LV2_PATH=$build/lv2:$build/lv2-hosts/lv2
export HOME=$scratch/home GST_REGISTRY=$scratch/gst-registry.bin
mkdir -p "$HOME"

# 48 kHz stereo float test files, a 440 Hz sine on the left and 660 Hz on the right. loud: bursts
# at 0.9, past KEYON, each long enough for the vibrato to start DELAY samples after its onset,
# with gaps of 1500 and 4000 frames between them: whether a gap holds a whole block within
# KEYOFF, which stops the vibrato, depends on where blocks end, and so does the output from
# there on. quiet: 0.3 throughout, below KEYON: the input 256 frames late.
burst() {  # NAME FRAMES SILENCE_BEFORE SILENCE_AFTER
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/$1.wav" \
    synth "$2s" sine 440 sine 660 vol 0.9 pad "$3s" "$4s"
}
burst first 30000 4800 1500
burst second 12000 0 4000
burst third 24000 0 3700
sox "$scratch/first.wav" "$scratch/second.wav" "$scratch/third.wav" "$scratch/loud.wav"
sox -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/quiet.wav" \
  synth 80000s sine 440 sine 660 vol 0.3
frames=$(sox --i -s "$scratch/loud.wav")

# The settings: the port values a host is given, and vexal-render's 0..1 values for the same
# floats (DELAY's port value is vexal.so's value times 40000). "defaults" gives the host nothing:
# it passes the description's defaults, 0.6 and 0.1 as floats, which is what --set gives too.
declare -A port_values=(
  [defaults]=""
  [set]="delay=10000 depth=0.75 keyon=0.5 keyoff=0.125"
  [zeros]=""
)
declare -A render_values=(
  [defaults]="DELAY=0.5 DEPTH=0.5 KEYON=0.6 KEYOFF=0.1"
  [set]="DELAY=0.25 DEPTH=0.75 KEYON=0.5 KEYOFF=0.125"
  [zeros]="DELAY=0 DEPTH=0 KEYON=0 KEYOFF=0"
)

# --- the hosts: HOST_run BLOCKS URI SETTING INPUT OUTPUT (BLOCKS empty: the host's own) ----------
values_of() { echo "${port_values[$1]}"; }

ffmpeg_run() {
  local blocks=$1 uri=${2//:/\\\\:} setting=$3 filter
  filter="lv2=p=$uri"
  [[ -z $(values_of "$setting") ]] || filter+=":c=$(values_of "$setting" | tr ' ' '|')"
  [[ -z $blocks ]] || filter="asetnsamples=n=$blocks:p=0,$filter"
  timeout 60 ffmpeg -nostdin -loglevel error -y -i "$4" -af "$filter" -c:a pcm_f32le "$5"
}

gst_run() {
  local blocks=$1 element=${2//:/-} setting=$3 split=()
  [[ -z $blocks ]] || split=(audiobuffersplit "output-buffer-duration=$blocks/48000" !)
  # shellcheck disable=SC2046 # the settings are NAME=VALUE words
  timeout 60 gst-launch-1.0 -q filesrc location="$4" ! wavparse ! "${split[@]}" \
    "$element" $(values_of "$setting") ! wavenc ! filesink location="$5"
}

# ecasound takes the control values in port order after the URI, and gives 0 to each not given:
# "defaults" names the description's defaults, "zeros" gives none.
ecasound_run() {
  local blocks=$1 uri=$2 setting=$3 effect buffer=()
  case $setting in
    defaults) effect="-elv2:$uri,20000,0.5,0.6,0.1" ;;
    set) effect="-elv2:$uri,10000,0.75,0.5,0.125" ;;
    zeros) effect="-elv2:$uri" ;;
  esac
  [[ -z $blocks ]] || buffer=("-b:$blocks")
  timeout 60 ecasound -q "${buffer[@]}" -f:f32_le,2,48000 -i "$4" -o "$5" "$effect" >/dev/null
}

lv2file_run() {
  local blocks=$1 uri=$2 setting=$3 options=() value
  [[ -z $blocks ]] || options=(-b "$blocks")
  for value in $(values_of "$setting"); do options+=(-p "${value/=/:}"); done
  timeout 60 lv2file "${options[@]}" -i "$4" -o "$5" "$uri" >/dev/null 2>&1
}

lv2apply_run() {
  local uri=$2 setting=$3 options=() value
  for value in $(values_of "$setting"); do options+=(-c "${value%=*}" "${value#*=}"); done
  timeout 120 lv2apply "${options[@]}" -i "$4" -o "$5" "$uri"
}

# jalv under a private JACK server on the dummy driver whose period is BLOCKS (default 1024).
# jack-start-gate.so holds jalv's cycles until vexal-jack-feed starts the transport; the feeder
# then sends jalv_lead_blocks blocks of silence before the file, and the frames of that lead-in go
# to $scratch/lead-in.
export JACK_DEFAULT_SERVER=vexal-lv2-hosts-$$
jalv_lead_blocks=7
jalv_run() {
  local period=${1:-1024} uri=$2 setting=$3 controls=() value status=0
  for value in $(values_of "$setting"); do controls+=(-c "$value"); done
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >"$scratch/jackd.log" 2>&1 &
  jackd_pid=$!
  timeout 120 "$build/lv2-hosts/vexal-jack-feed" "$4" "$5" vexal-jalv "$jalv_lead_blocks" -- \
    env LD_PRELOAD="$build/lv2-hosts/jack-start-gate.so" \
    jalv -n vexal-jalv -x "${controls[@]}" "$uri" >"$scratch/jalv.log" 2>&1 || status=$?
  stop_jackd
  [[ $status -eq 0 ]] || { cat "$scratch/jalv.log" >&2; return 1; }
  echo $((jalv_lead_blocks * period)) >"$scratch/lead-in"
}

# --- the blocks a host runs, from the logger --------------------------------------------------
# Prints "N LAST RUNS" when the host ran blocks of N frames, the last one possibly shorter, covered
# the file, and ran the block holding the loud file's first sound (frame 4801) where blocks of N
# from the file's first frame on, after the lead-in, put it; fails otherwise. vexal-render -b N
# then runs the same blocks.
blocks_of() {  # HOST BLOCKS
  local log=$scratch/blocks.log lead_blocks=0
  rm -f "$log" "$scratch/lead-in"
  VEXAL_BLOCK_LOG=$log "$1_run" "$2" urn:vexal:block-logger defaults "$scratch/loud.wav" \
    "$scratch/logger.wav" || fail "$1: the logger plug-in did not run"
  [[ ! -e $scratch/lead-in ]] || lead_blocks=$jalv_lead_blocks
  awk -v frames="$frames" -v lead="$lead_blocks" '
    /^[0-9]/ { runs[++n] = $1; total += $1; if ($7 > 0 && !sound) sound = n }
    END {
      if (n == 0) { print "no run() logged"; exit 1 }
      for (i = 1; i < n; ++i) if (runs[i] != runs[1]) { print "run " i " has " runs[i]; exit 1 }
      if (runs[n] > runs[1] || total < frames) { print "last run " runs[n] ", total " total; exit 1 }
      if (sound - 1 != lead + int(4801 / runs[1])) { print "the sound starts in run " sound; exit 1 }
      print runs[1] " " runs[n] " " n
    }' "$log"
}

failed=0
check() {  # WHAT vexal-compare ARGUMENTS...
  local what=$1 result status=0
  shift
  result=$("$compare" "$@") || status=$?
  echo "lv2-hosts: $what: $result"
  [[ $status -eq 0 ]] || failed=1
}

# INPUT SETTING BLOCK [LEAD_IN] -> the path of vexal-render's output. With a lead-in, vexal-render
# renders that many frames of silence before the input, and they are cut off its output (ffmpeg
# moves float samples unchanged; sox would not).
expected() {
  local lead=${4:-0} out=$scratch/expected-$1-$2-$3-${4:-0}.wav setting
  if [[ ! -e $out ]]; then
    local sets=() source=$scratch/$1.wav
    for setting in ${render_values[$2]}; do sets+=(--set "$setting"); done
    if [[ $lead -gt 0 ]]; then
      source=$scratch/lead-in-input.wav
      ffmpeg -nostdin -loglevel error -y -i "$scratch/$1.wav" -af "adelay=delays=${lead}S:all=1" \
        -c:a pcm_f32le "$source" || fail "ffmpeg could not prepend the lead-in"
    fi
    "$render" "$source" -o "$out.full.wav" --plugin "$build/vexal.so" --raw -b "$3" "${sets[@]}" \
      -q -f || fail "vexal-render failed"
    if [[ $lead -gt 0 ]]; then
      ffmpeg -nostdin -loglevel error -y -i "$out.full.wav" -af "atrim=start_sample=$lead" \
        -c:a pcm_f32le "$out" || fail "ffmpeg could not cut the lead-in"
    else
      mv "$out.full.wav" "$out"
    fi
  fi
  echo "$out"
}

# HOST BLOCK_OPTION SETTINGS...: one host in one block size, both inputs, each setting.
host_case() {
  local host=$1 option=$2 pattern block last runs input setting out lead reference
  shift 2
  pattern=$(blocks_of "$host" "$option") ||
    fail "$host${option:+ ($option)}: blocks not of one size: $pattern"
  read -r block last runs <<<"$pattern"
  echo "lv2-hosts: $host${option:+ asked for $option}: $runs blocks of $block (the last $last)"
  for input in loud quiet; do
    for setting in "$@"; do
      out=$scratch/$host-$option-$input-$setting.wav
      rm -f "$scratch/lead-in"
      "${host}_run" "$option" urn:vexal:tarvolin "$setting" "$scratch/$input.wav" "$out" ||
        fail "$host failed ($input, $setting)"
      lead=0 reference="vexal-render --raw -b $block"
      if [[ -e $scratch/lead-in ]]; then
        read -r lead _ <"$scratch/lead-in"
        reference+=" after $lead frames of silence"
      fi
      check "$host, blocks of $block, $input, $setting, against $reference" \
        equal "$out" "$(expected "$input" "$setting" "$block" "$lead")"
    done
  done
}

# Each comparison can fail: the loud output depends on the blocks and on the settings.
for pair in "512 1024" "1 512"; do
  read -r a b <<<"$pair"
  ! "$compare" equal "$(expected loud defaults "$a")" "$(expected loud defaults "$b")" \
    >/dev/null || fail "blocks of $a and $b render the loud file alike: the checks prove nothing"
done
! "$compare" equal "$(expected loud defaults 512)" "$(expected loud set 512)" >/dev/null ||
  fail "the settings do not change the loud render: the checks prove nothing"
! "$compare" equal "$(expected loud defaults 1024)" "$(expected loud defaults 1024 7168)" \
  >/dev/null || fail "a lead-in does not change the loud render: the jalv checks prove nothing"

host_case ffmpeg "" defaults set
host_case ffmpeg 700 defaults set
host_case gst "" defaults set
host_case gst 256 defaults set
host_case ecasound "" defaults set zeros
host_case ecasound 256 defaults set
host_case lv2file "" defaults set
host_case lv2file 1000 defaults set
host_case lv2apply "" defaults set
host_case jalv "" defaults set
host_case jalv 256 defaults set

[[ $failed -eq 0 ]] || fail "some host renders differ from vexal-render"
echo "lv2-hosts: every host renders the bundle as vexal-render does"
