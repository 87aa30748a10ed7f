#!/usr/bin/env bash
# Installs what is missing, builds the program in release mode and starts it
# from its own data folder (data/, where SCHEDULE.mdb is kept). When no board
# node is present, the board simulator serves one on COM3 while the program
# runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

# The folder the program looks in for COM1 ... COM15: DeviceDir in section
# [Board] of the settings file, else the default.
devdir=$(sed -n '/^\[Board\]/,/^\[/{s/^[[:space:]]*DeviceDir[[:space:]]*=[[:space:]]*//p}' \
           "$build/app/MV4613.ini" 2>/dev/null | head -n 1 | tr -d '\r')
if [[ -z "$devdir" ]]; then
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then devdir="$XDG_RUNTIME_DIR/quorvel"
  else devdir="/tmp/quorvel-$(id -u)"; fi
fi

mkdir -p "$root/data"
cd "$root/data"

if ! compgen -G "$devdir/COM*" >/dev/null; then
  echo "No board in $devdir: starting the board simulator on COM3 (log: data/simulator.log)"
  "$build/tools/sim/quorvel-sim" --dir "$devdir" --port COM3 </dev/null >simulator.log 2>&1 &
  sim=$!
  trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -S "$devdir/COM3" ]] && break; sleep 0.1; done
fi

"$build/app/quorvel"
