#!/usr/bin/env bash
# Installs what is missing, builds the test suite and runs it with CTest inside
# a private network namespace (nothing the tests send can leave the machine)
# and on Qt's offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tests"

bash "$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"

if [[ $(id -u) -eq 0 ]]; then
  unshare_args=(-n)
else
  unshare_args=(-r -n)
fi
exec unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
