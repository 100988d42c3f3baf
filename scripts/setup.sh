#!/usr/bin/env bash
# Installs every Debian package that building, testing and running vexal need. Does nothing when
# they are all present. Extra package names may be given as arguments. Run as root, or as a user who may use sudo.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev nlohmann-json3-dev lv2-dev liblilv-dev
  lilv-utils sordi
  sox help2man
  # The benchmark scripts: the chart draws with gnuplot, the comparison of modules and its test
  # run in python3.
  python3 gnuplot-nox
)
# Callers may ask for more (CI adds its hosts and checkers).
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Other apt runs on the machine hold apt's locks for a while; `apt-get update` does not wait for
# its lock, so each step is tried again for up to five minutes.
apt_get() {
  local attempt
  for attempt in {1..30}; do
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=10 "$@" && return 0
    echo "setup: apt-get $1 failed (attempt $attempt); trying again in 10 s" >&2
    sleep 10
  done
  return 1
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
