#!/usr/bin/env bash
# Builds and runs the timer benchmark: the window over the simulator for 60 s
# (or the seconds given) with all six timers running; prints CPU time and
# peak memory. Targets on a 2-core machine: under 1% of one core, under 80 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target quorvel-bench quorvel-sim >/dev/null
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$root/build-bench/tools/quorvel-bench" "$@"
