#!/usr/bin/env bash
# The built bundle as the LV2 tools see it:
#   lv2_validate (with sord_validate) finds no error in its Turtle;
#   lv2info shows the plug-in with its ports in order, their symbols, ranges and properties, and
#   the audio ports in two stereo groups;
#   the module exports exactly lv2_descriptor and needs nothing beyond libc, libm and the loader.
# Usage: tests/lv2/check-bundle.sh BUILD/lv2/vexal.lv2
set -euo pipefail
bundle=$(realpath "${1:?usage: check-bundle.sh BUILD/lv2/vexal.lv2}")
failed=0
problem() { echo "check-bundle: $*" >&2; failed=1; }

# lv2_validate checks the bundle's files against the LV2 vocabulary Debian installs.
validation=$(timeout 120 lv2_validate "$bundle"/*.ttl 2>&1) || problem "lv2_validate failed"
summary=$(grep -E '^Found [0-9]+ errors' <<<"$validation" || true)
echo "check-bundle: lv2_validate: ${summary:-no summary}"
[[ $summary == "Found 0 errors"* ]] || { echo "$validation" >&2; problem "lv2_validate found errors"; }

# lv2info through a search path holding only this bundle and the LV2 vocabulary.
path=$(mktemp -d)
trap 'rm -rf "$path"' EXIT
ln -s "$bundle" "$path/vexal.lv2"
info=$(LV2_PATH=$path:/usr/lib/lv2 timeout 60 lv2info urn:vexal:tarvolin 2>&1) ||
  problem "lv2info failed"
expect() { grep -qE "$1" <<<"$info" || problem "lv2info does not show: $1"; }
expect '^\s+Name:\s+Tarvolin$'
expect '^\s+Class:\s+Modulator Plugin$'
expect '^\s+Author:\s+Pelosu$'
expect '^\s+Has latency:\s+yes, reported by port 8$'
expect '^\s+(Optional Features:)?\s+http://lv2plug.in/ns/lv2core#hardRTCapable$'
symbols=$(sed -n 's/^\s*Symbol:\s*//p' <<<"$info" | paste -sd' ')
[[ $symbols == "in_l in_r out_l out_r delay depth keyon keyoff latency control" ]] ||
  problem "ports in order are '$symbols'"
# Each control port's block: name, range, default, properties.
port() { awk -v n="Port $1:" '$0 ~ n {on=1; next} /^\s*Port [0-9]+:/ {on=0} on' <<<"$info"; }
expect_port() {  # INDEX PATTERN
  grep -qE "$2" <<<"$(port "$1")" || problem "port $1 does not show: $2"
}
# The audio ports as two stereo groups: hosts that make one stream of each direction (GStreamer's
# lv2 element) offer the plug-in only so.
for audio in "0 in left" "1 in right" "2 out left" "3 out right"; do
  read -r index group channel <<<"$audio"
  expect_port "$index" "Group:\s+urn:vexal:tarvolin#$group\$"
  expect_port "$index" "Designation:\s+http://lv2plug.in/ns/ext/port-groups#$channel\$"
done
expect_port 4 'Name:\s+DELAY'
expect_port 4 'Minimum:\s+0\.000000'
expect_port 4 'Maximum:\s+40000\.000000'
expect_port 4 'Default:\s+20000\.000000'
expect_port 4 'lv2core#integer'
expect_port 5 'Default:\s+0\.500000'
expect_port 6 'Default:\s+0\.600000'
expect_port 7 'Default:\s+0\.100000'
expect_port 8 'lv2core#OutputPort'
expect_port 8 'Designation:\s+http://lv2plug.in/ns/lv2core#latency'
expect_port 8 'lv2core#reportsLatency'
expect_port 9 'atom#AtomPort'
expect_port 9 'Designation:\s+http://lv2plug.in/ns/lv2core#control'
# The description must say what the port carries (lv2info does not show atom:supports).
grep -q 'atom:supports time:Position' "$bundle/tarvolin.ttl" ||
  problem "the control port does not declare time:Position"

# The module: exports and libraries, as for vexal.so.
module=$bundle/vexal-lv2.so
exports=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TWDBRVi]$/ {print $3}' | paste -sd' ')
[[ $exports == lv2_descriptor ]] || problem "exports '$exports', not just lv2_descriptor"
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd' ')
if [[ ${VEXAL_SANITIZED_BUILD:-0} != 1 ]]; then
  for library in $needed; do
    [[ $library == libc.so.6 || $library == libm.so.6 || $library == ld-linux* ]] ||
      problem "needs $library"
  done
  # Nor may it carry the C++ runtime's exception support, whose emergency pool is memory that
  # unloading never returns (the instance comes from the C heap for that reason).
  runtime=$(nm "$module" | awk '$3 ~ /^(__gxx_personality_v0|__cxa_allocate_exception)$/ {print $3}' |
    paste -sd' ')
  [[ -z $runtime ]] || problem "carries the C++ exception runtime ($runtime)"
fi
echo "check-bundle: exports $exports; needs $needed"
[[ $failed -eq 0 ]] && echo "check-bundle: the bundle's description and module are as they should be"
exit "$failed"
