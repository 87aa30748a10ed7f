#!/usr/bin/env bash
# Builds and runs the MQTT benchmark inside a private network namespace: the
# time from publishing power1/set to the simulator switching, and to the new
# state on power1, on loopback (median of 100 runs, or as many as given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BENCH_BUILD:-$root/build}
QUORVEL_BUILD_TREE=$build bash "$root/scripts/build.sh" quorvel quorvel-sim quorvel-bench-mqtt >/dev/null
unshare=(unshare -n)
[[ $(id -u) -ne 0 ]] && unshare=(unshare -r -n)
"${unshare[@]}" bash "$root/scripts/in-namespace.sh" \
  "$build/tools/quorvel-bench-mqtt" "$build/app/quorvel" "$build/tools/sim/quorvel-sim" "$@"
