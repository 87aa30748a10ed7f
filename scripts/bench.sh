#!/usr/bin/env bash
# Builds and runs the timer benchmark: the window over the simulator for 60 s
# (or the seconds given) with all six timers running; prints CPU time and
# peak memory. Targets on a 2-core machine: under 1% of one core, under 80 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" quorvel-bench quorvel-sim >/dev/null
# The program's remote-control service broadcasts: keep it in a private
# network namespace.
unshare_args=(-n); [[ $(id -u) -eq 0 ]] || unshare_args=(-r -n)
unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  "$root/build/tools/quorvel-bench" "$@"
