#!/usr/bin/env bash
# Runs Ardour 7's headless plug-in scanner on vexal.so and checks the identity it reports. The
# scanner exits 0 even when it cannot load a library, so the verdict comes from its output.
#
# Usage: scripts/ci/ardour/scan-plugin.sh PATH/vexal.so
set -euo pipefail

plugin=$(realpath "${1:?usage: scan-plugin.sh PATH/vexal.so}")
scanner=/usr/lib/ardour7/ardour-vst-scanner
[[ -x $scanner ]] || { echo "ardour-scan: $scanner missing (scripts/setup.sh ardour)" >&2; exit 1; }

# Ardour writes its scan cache under HOME; a throw-away HOME leaves nothing behind.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

status=0
report=$(HOME=$home XDG_CACHE_HOME=$home/.cache LD_LIBRARY_PATH=/usr/lib/ardour7 \
  timeout 60 "$scanner" -f -v "$plugin" 2>&1) || status=$?
if [[ $status -eq 124 ]]; then
  echo "ardour-scan: the scanner hung on $plugin and was killed after 60 s" >&2
  exit 1
fi

info=$(grep -o '<VST2Info [^>]*>' <<<"$report" || true)
if [[ -z $info ]]; then
  echo "ardour-scan: the scanner reported no plug-in in $plugin (exit $status). Its output:" >&2
  echo "$report" >&2
  exit 1
fi

failed=0
expect() {
  local attribute=$1 wanted=$2 actual
  actual=$(grep -o " $attribute=\"[^\"]*\"" <<<"$info" | sed 's/.*="\(.*\)"/\1/')
  if [[ $actual != "$wanted" ]]; then
    echo "ardour-scan: $attribute is \"$actual\", expected \"$wanted\"" >&2
    failed=1
  fi
}
expect id 1349473398
expect name Tarvolin
expect creator Pelosu
expect n_inputs 2
expect n_outputs 2
expect can_process_replace 1
if [[ $failed -ne 0 ]]; then
  echo "$info" >&2
  exit 1
fi
echo "ardour-scan: $info"
