#!/usr/bin/env bash
# Saves a picture of the running window (offscreen) over the simulator, with
# Power1 switched on: scripts/screenshot.sh [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-quorvel-window.png}")
bash "$root/scripts/build.sh" quorvel-screenshot quorvel-sim >/dev/null
# The program's remote-control service broadcasts: keep it in a private
# network namespace.
unshare_args=(-n); [[ $(id -u) -eq 0 ]] || unshare_args=(-r -n)
unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  "$root/build/tools/quorvel-screenshot" "$out" "${@:2}"
echo "saved $out"
