#!/usr/bin/env bash
# Saves a picture of the running window (offscreen) over the simulator, with
# Power1 switched on: scripts/screenshot.sh [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-quorvel-window.png}")
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target quorvel-screenshot quorvel-sim >/dev/null
# The program's remote-control service broadcasts: keep it in a private
# network namespace.
unshare_args=(-n); [[ $(id -u) -eq 0 ]] || unshare_args=(-r -n)
unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  "$root/build-bench/tools/quorvel-screenshot" "$out" "${@:2}"
echo "saved $out"
