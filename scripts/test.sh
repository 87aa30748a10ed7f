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
status=0
# Two tests at a time; those on the remote-control ports take turns (their
# CTest resource lock).
unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j2 "$@" || status=$?

# No program of the build tree may outlive the suite. Those that do are
# named, ended, and fail the run.
leftovers() {
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ $exe == "$build"/* ]] && echo "${proc#/proc/} $exe"
  done
  return 0
}
for _ in $(seq 20); do [[ -z $(leftovers) ]] && break; sleep 0.1; done
left=$(leftovers)
if [[ -n $left ]]; then
  echo "Processes of the build tree still running after the tests:"
  echo "$left"
  cut -d' ' -f1 <<<"$left" | xargs -r kill -9 2>/dev/null || true
  status=1
fi
exit "$status"
