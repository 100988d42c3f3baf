#!/usr/bin/env bash
# Runs the host-level tests (the test programs that load the built vexal.so as a host does) under
# valgrind's memcheck. Any memory error or leak of the plug-in fails the run.
#
# Usage: scripts/ci/valgrind-host-tests.sh [BUILD_DIR]   (default build/default, a plain build;
# a sanitizer build cannot run under valgrind)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/default}
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup.sh valgrind)" >&2; exit 1; }
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if grep -Eq '^VEXAL_SANITIZE:STRING=.+' "$build/CMakeCache.txt"; then
  echo "$build is a sanitizer build; valgrind needs a plain one" >&2
  exit 1
fi
cmake --build "$build"

mapfile -t programs < <(find "$build/tests/host" "$build/tests/lifecycle" -maxdepth 1 -type f \
  -executable -name 'vexal_*' 2>/dev/null | sort)
[[ ${#programs[@]} -gt 0 ]] || { echo "no host-level test programs in $build" >&2; exit 1; }

# valgrind runs one thread at a time; its fair scheduler hands the CPU round, so that the
# concurrency test's setter thread is not starved by the rendering one.
failed=0
for program in "${programs[@]}"; do
  echo "valgrind: ${program#"$build"/}"
  if ! valgrind --tool=memcheck --quiet --error-exitcode=99 --track-origins=yes --fair-sched=yes \
      --leak-check=full --show-leak-kinds=definite,indirect \
      --errors-for-leak-kinds=definite,indirect "$program" --gtest_brief=1; then
    echo "valgrind: ${program#"$build"/} FAILED" >&2
    failed=1
  fi
done
exit "$failed"
