#!/usr/bin/env bash
# Builds and runs the slow-module benchmark inside a private network
# namespace: the controller without a window over a Modbus TCP module that
# answers after 300-450 ms, for 30 s (or as many as given). It prints the
# GETPOWER answer time, the schedule records carried out on time, the time a
# click takes to reach the module and the UI thread's longest block, each
# beside its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BENCH_BUILD:-$root/build}
QUORVEL_BUILD_TREE=$build bash "$root/scripts/build.sh" quorvel-bench-slow-module >/dev/null
unshare=(unshare -n)
[[ $(id -u) -ne 0 ]] && unshare=(unshare -r -n)
"${unshare[@]}" bash "$root/scripts/in-namespace.sh" "$build/tools/quorvel-bench-slow-module" "$@"
