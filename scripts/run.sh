#!/usr/bin/env bash
# Installs what is missing, builds the program in release mode and starts it
# from its own data folder (data/, where SCHEDULE.mdb is kept). When no board
# answers in the device folder, the board simulator serves one on COM3 while
# the program runs.
#
# With QUORVEL_SMOKE_RUN=1 the program runs offscreen in a private network
# namespace, closes itself once its window is shown with a board open, and
# the script ends with the program's status (CI runs it so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

# The release tree shared with package.sh, screenshot.sh and the benchmarks.
bash "$root/scripts/build.sh"
program="$build/app/quorvel"

# The program answers the LAN at once: say so before it starts.
echo "Warning: the program's remote-control service answers any machine on this network (UDP" \
  "port 15000) with the login and obeys its switch commands; [Remote] enabled=0 in" \
  "the settings file turns it off (README: Security)."
simulator="$build/tools/sim/quorvel-sim"

# The folder the program looks in for COM1 ... COM15: DeviceDir in section
# [Board] of the settings file (which need not exist yet), else the default.
devdir=
if [[ -f "$build/app/MV4613.ini" ]]; then
  devdir=$(sed -n '/^\[Board\]/,/^\[/{s/^[[:space:]]*DeviceDir[[:space:]]*=[[:space:]]*//p}' \
             "$build/app/MV4613.ini" | head -n 1 | tr -d '\r')
fi
if [[ -z "$devdir" ]]; then
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then devdir="$XDG_RUNTIME_DIR/quorvel"
  else devdir="/tmp/quorvel-$(id -u)"; fi
fi

mkdir -p "$root/data"
cd "$root/data"

echo "Looking for a board in $devdir"
# Socket nodes left behind by a simulator that was killed count as no board.
if [[ -d "$devdir" ]]; then "$simulator" --dir "$devdir" --remove-stale; fi
sim=
stop_simulator() {
  if [[ -n "$sim" ]]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
}
trap stop_simulator EXIT
if ! compgen -G "$devdir/COM*" >/dev/null; then
  echo "No board in $devdir: starting the board simulator on COM3 (log: data/simulator.log)"
  "$simulator" --dir "$devdir" --port COM3 </dev/null >simulator.log 2>&1 &
  sim=$!
  for _ in $(seq 50); do [[ -S "$devdir/COM3" ]] && break; sleep 0.1; done
  [[ -S "$devdir/COM3" ]] || { echo "The board simulator did not start: see data/simulator.log"; exit 1; }
fi

status=0
if [[ -n "${QUORVEL_SMOKE_RUN:-}" ]]; then
  # The remote-control service broadcasts: keep the smoke run's datagrams in
  # a namespace of its own.
  unshare_args=(-n); [[ $(id -u) -eq 0 ]] || unshare_args=(-r -n)
  QUORVEL_SMOKE_RUN=1 unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
    "$program" || status=$?
else
  "$program" || status=$?
fi
stop_simulator
exit "$status"
