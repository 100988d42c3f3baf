#!/usr/bin/env bash
# The main job: set up, build, and render the built-in demo through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
build/default/vexal-render --force "$@"
