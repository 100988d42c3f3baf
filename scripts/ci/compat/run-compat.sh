#!/usr/bin/env bash
# Compatibility suite: vexal-render against the Linux plug-ins Debian packages, run as black boxes.
# Every module of lsp-plugins-vst, dpf-plugins-vst and zam-plugins is loaded; --info --json must
# parse; a short stereo and a short mono file must render at block 512 without a crash, with
# finite output of the input's length (or be refused with a reason). Plug-ins that crash on their
# own faults are listed in known-faults.txt with the reason and reported, not hidden. Where the
# result is known exactly, it is checked (see exact_checks).
#
#   scripts/ci/compat/run-compat.sh BUILD_DIR     e.g. build/default or build/sanitize
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:?usage: run-compat.sh BUILD_DIR}
tool="$build/vexal-render"
faults_file=scripts/ci/compat/known-faults.txt
packages=(lsp-plugins-vst dpf-plugins-vst zam-plugins)

scripts/setup.sh "${packages[@]}" jq
# Installed packages whose files were removed by hand are put back.
for package in "${packages[@]}"; do
  if dpkg -L "$package" | grep -E '^/usr/lib/vst/.*\.so$' | while read -r file; do
    [[ -e "$file" ]] || exit 1
  done; then :; else
    echo "compat: $package is missing files; reinstalling it" >&2
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --reinstall \
      --no-install-recommends "$package" >/dev/null
  fi
done
[[ -x "$tool" ]] || { echo "compat: $tool not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"  # plug-ins that write settings get a throw-away home
mkdir -p "$HOME"

# Libraries stay loaded to the end, so that a sanitizer names the plug-in behind what it finds.
cc -shared -fPIC -O2 -o "$work/keep-modules-loaded.so" scripts/ci/compat/keep-modules-loaded.c
export LD_PRELOAD="$work/keep-modules-loaded.so"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# Short test signals at 48 kHz, the rate the plug-ins must be told; half a second each.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/stereo.wav" synth 0.5 pinknoise vol 0.3 \
  synth 0.5 sine mix 440 2>/dev/null
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/mono.wav" synth 0.5 sine 330 vol 0.3
input_frames=24000

modules=()
for package in "${packages[@]}"; do
  while IFS= read -r module; do modules+=("$module"); done < <(
    dpkg -L "$package" | grep -E '^/usr/lib/vst/.*\.so$' | sort)
done

known_fault() {  # prints the reason when MODULE (file name) and CASE are listed
  awk -v module="$1" -v case_="$2" '!/^#/ && $1 == module && ($2 == case_ || $2 == "*") {
    $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' "$faults_file"
}

loaded=0 rendered=0 refused=0 known=0 failed=0 libraries=0
declare -a refusals faults failures loaded_modules
for module in "${modules[@]}"; do
  name=$(basename "$module")
  set +e
  timeout 30 "$tool" --info --json --plugin "$module" >"$work/info.json" 2>"$work/err.txt"
  code=$?
  set -e
  if [[ $code -eq 1 ]] && grep -q 'exports neither VSTPluginMain nor main' "$work/err.txt"; then
    # The code the package's modules share, not a module itself: refused by name, as it should be.
    libraries=$((libraries + 1))
    refusals+=("$name: no entry (a library the package's modules share)")
    continue
  fi
  if [[ $code -ne 0 ]] ||
    ! jq -e '.name and (.parameters | type == "array")' "$work/info.json" >/dev/null; then
    failures+=("$name: --info --json failed: $(tail -1 "$work/err.txt")")
    failed=$((failed + 1))
    continue
  fi
  loaded=$((loaded + 1))
  loaded_modules+=("$module")
  for signal in stereo mono; do
    set +e
    { timeout 60 "$tool" "$work/$signal.wav" -o "$work/out.wav" -f -q --plugin "$module" -b 512 \
      >"$work/out.txt" 2>"$work/err.txt"; } 2>/dev/null
    code=$?
    set -e
    reason=$(known_fault "$name" "$signal")
    if [[ $code -eq 1 ]] && grep -qE 'is an instrument|the input has 2 channels|has no audio outputs' "$work/err.txt"; then
      refused=$((refused + 1))
      refusals+=("$name ($signal): $(grep -oE 'is an instrument|the input has 2 channels; .*|has no audio outputs' "$work/err.txt" | head -1 | sed 's|plug-in /usr/lib/vst/[^ ]* ||')")
      continue
    fi
    if [[ $code -ne 0 ]]; then
      if [[ -n "$reason" ]]; then
        known=$((known + 1))
        faults+=("$name ($signal): exit $code; known: $reason")
      else
        failed=$((failed + 1))
        failures+=("$name ($signal): exit $code: $(tail -1 "$work/err.txt")")
      fi
      continue
    fi
    # Finite output of the input's length.
    summary=$(timeout 60 "$tool" "$work/$signal.wav" -o "$work/out.wav" -f --json --plugin "$module" -b 512 2>/dev/null || true)
    if ! jq -e --argjson n "$input_frames" '.frames == $n and .nonFiniteSamples == 0' <<<"$summary" >/dev/null; then
      failed=$((failed + 1))
      failures+=("$name ($signal): output not finite or not $input_frames frames: $(jq -c '{frames, nonFiniteSamples}' <<<"$summary" 2>/dev/null)")
      continue
    fi
    rendered=$((rendered + 1))
  done
done

# Large blocks: the plug-ins are told the largest block before they resume, so a crash here is a
# fault of the plug-in's own; each must be listed with its reason.
echo "compat: block 8192"
for module in "${loaded_modules[@]}"; do
  name=$(basename "$module")
  for signal in stereo mono; do
    set +e
    # Bash's own note of a crash goes to /dev/null; the tool's stderr is kept.
    { timeout 60 "$tool" "$work/$signal.wav" -o "$work/out.wav" -f -q --plugin "$module" -b 8192 \
      >/dev/null 2>"$work/err.txt"; } 2>/dev/null
    code=$?
    set -e
    [[ $code -eq 0 || $code -eq 1 ]] && continue
    reason=$(known_fault "$name" "$signal-8192")
    if [[ -n "$reason" ]]; then
      known=$((known + 1))
      faults+=("$name ($signal, block 8192): exit $code; known: $reason")
    else
      failed=$((failed + 1))
      failures+=("$name ($signal, block 8192): exit $code: $(tail -1 "$work/err.txt")")
    fi
  done
done

# Results known exactly. The data chunk ends both files, so the last bytes are the samples.
same_samples() { cmp -s <(tail -c "$3" "$1") <(tail -c "$3" "$2"); }
peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
check() {  # NAME, then a command that must succeed
  local name=$1
  shift
  if "$@"; then
    echo "  exact: $name"
    exact=$((exact + 1))
  else
    echo "  EXACT CHECK FAILED: $name"
    failed=$((failed + 1))
  fi
}
exact=0
lsp=/usr/lib/vst/lsp-plugins
echo "compat: checks of results known exactly"
# Bypassed, a plug-in whose 4096-frame delay is reported only during the first render call (with
# an "I/O changed" notice) gives the input back bit for bit, aligned.
bypassed_is_input() {
  local module=$1 signal=$2 bytes=$3
  timeout 60 "$tool" "$work/$signal.wav" -o "$work/bypassed.wav" -f --json --plugin "$module" \
    --set bypass=1 >"$work/bypassed.json" &&
    jq -e '.latency.frames == 4096 and .latency.reportedAfterRenderCall == 1' \
      "$work/bypassed.json" >/dev/null &&
    same_samples "$work/$signal.wav" "$work/bypassed.wav" "$bytes"
}
check "loud-comp-stereo bypassed: the input, aligned past its late 4096-frame delay" \
  bypassed_is_input "$lsp/loud-comp-stereo.so" stereo $((input_frames * 2 * 4))
check "loud-comp-mono bypassed: the input, aligned past its late 4096-frame delay" \
  bypassed_is_input "$lsp/loud-comp-mono.so" mono $((input_frames * 4))
# An output-gain parameter gives the gain its text displays (two decimals), to 0.05 dB.
gain_as_displayed() {
  local module=$1 title=$2 value=$3 index=$4 shown measured
  shown=$(timeout 30 "$tool" --info --json --plugin "$module" --set "$title=$value" |
    jq -r ".parameters[$index].text")
  timeout 60 "$tool" "$work/stereo.wav" -o "$work/gain.wav" -f -q --plugin "$module" \
    --set "$title=$value" || return 1
  measured=$(awk -v o="$(peak "$work/gain.wav")" -v i="$(peak "$work/stereo.wav")" \
    'BEGIN { printf "%.2f", 20 * log(o / i) / log(10) }')
  echo "    $title=$value shows $shown dB, measures $measured dB"
  awk -v a="$shown" -v b="$measured" 'BEGIN { d = a - b; exit !(d < 0.05 && d > -0.05) }'
}
check "comp-delay-stereo g_out: the gain it displays" \
  gain_as_displayed "$lsp/comp-delay-stereo.so" g_out 0.5 10

# ZamHeadX2 asks the host's sample rate when it opens; answered 0, it passed the input through
# unchanged (with a warning about the rate); told 48000 it processes.
processes_at_file_rate() {
  timeout 60 "$tool" "$work/stereo.wav" -o "$work/rate.wav" -f -q --verbose \
    --plugin /usr/lib/vst/ZamHeadX2-vst.so 2>"$work/rate.txt" &&
    grep -q 'asks 16 (sample rate).*answered 48000' "$work/rate.txt" &&
    ! same_samples "$work/stereo.wav" "$work/rate.wav" $((input_frames * 2 * 4))
}
check "ZamHeadX2 asks the rate, is told 48000 Hz and processes" \
  processes_at_file_rate

printf 'compat: %d modules, %d loaded, %d shared libraries without entry, %d renders at block 512, %d refused with reason, %d known plug-in faults, %d failures\n' \
  "${#modules[@]}" "$loaded" "$libraries" "$rendered" "$refused" "$known" "$failed"
echo "compat: $exact exact checks passed"
for line in "${refusals[@]+"${refusals[@]}"}"; do echo "  refused: $line"; done
for line in "${faults[@]+"${faults[@]}"}"; do echo "  known fault: $line"; done
for line in "${failures[@]+"${failures[@]}"}"; do echo "  FAILED: $line"; done
[[ $failed -eq 0 ]]
