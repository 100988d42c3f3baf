#!/usr/bin/env bash
# Copies the built plug-ins to where hosts look for one user's plug-ins: vexal.so to ~/.vst, the
# LV2 bundle vexal.lv2 to ~/.lv2.
# Usage: scripts/install-plugin.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
module=$build/vexal.so
bundle=$build/lv2/vexal.lv2
for built in "$module" "$bundle/vexal-lv2.so" "$bundle/manifest.ttl" "$bundle/tarvolin.ttl"; do
  [[ -f $built ]] || { echo "install-plugin: $built not found; build first" >&2; exit 1; }
done
mkdir -p "$HOME/.vst" "$HOME/.lv2"
install -m 0755 "$module" "$HOME/.vst/vexal.so"
echo "installed $HOME/.vst/vexal.so"
# A new copy of the bundle beside the old one, then swapped in, so a host never sees half of it.
staging=$(mktemp -d "$HOME/.lv2/.vexal.lv2.XXXXXX")
trap 'rm -rf "$staging"' EXIT
install -m 0755 "$bundle/vexal-lv2.so" "$staging/vexal-lv2.so"
install -m 0644 "$bundle/manifest.ttl" "$bundle/tarvolin.ttl" "$staging/"
rm -rf "$HOME/.lv2/vexal.lv2"
mv "$staging" "$HOME/.lv2/vexal.lv2"
chmod 0755 "$HOME/.lv2/vexal.lv2"
echo "installed $HOME/.lv2/vexal.lv2"
