#!/usr/bin/env bash
# Copies the built plug-in to ~/.vst, where hosts look for one user's plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
module=${1:-build/default/vexal.so}
[[ -f "$module" ]] || { echo "install-plugin: $module not found; build first" >&2; exit 1; }
mkdir -p "$HOME/.vst"
install -m 0755 "$module" "$HOME/.vst/vexal.so"
echo "installed $HOME/.vst/vexal.so"
