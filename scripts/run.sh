#!/usr/bin/env bash
# Installs what is missing, builds the program in release mode and starts it
# from its own data folder (data/, where SCHEDULE.mdb is kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF
cmake --build "$root/build" -j"$(nproc)"

mkdir -p "$root/data"
cd "$root/data"
exec "$root/build/app/quorvel"
