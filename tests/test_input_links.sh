#!/usr/bin/env bash
# Inputs that drive outputs, over quorvel --headless and the real simulator:
# with link1=follow2, Power2 goes on and off with Input1; with link2=toggle1,
# two presses on Input2 switch Power1 on and off again.
#   test_input_links.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
source "$(dirname "$0")/processes.sh" qvlinks
fail_logs=(headless.err sim.out)

printf '[Board]\nDeviceDir=%s\n[Inputs]\nlink1=follow2\nlink2=toggle1\n' "$work/nodes" >"$work/quorvel.ini"

# The simulator reads its commands from a pipe held open on descriptor 3.
mkfifo "$work/sim.in"
"$simulator" --dir "$work/nodes" --port COM3 <"$work/sim.in" >>"$work/sim.out" 2>&1 &
sim=$!
pids+=("$sim")
exec 3>"$work/sim.in"
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

# The outputs as the simulator's board holds them: "Power1=1 Power2=0".
board_state() {
  local before
  before=$(grep -c ' Input1=' "$work/sim.out" || true)
  echo state >&3
  new_line() { (($(grep -c ' Input1=' "$work/sim.out" || true) > before)); }
  wait_for 30 new_line || fail "the simulator did not answer state"
  grep ' Input1=' "$work/sim.out" | tail -n1 | cut -d' ' -f1,2
}
board_is() { [[ $(board_state) == "$1" ]]; }
# The input tick reads once a second: a deadline of some ticks.
expect_board() { wait_for 80 board_is "$1" || fail "$2: the board holds $(board_state), not $1"; }

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" \
  "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >/dev/null 2>"$work/headless.err" &
headless=$!
pids+=("$headless")
wait_for 100 grep -q 'Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
expect_board "Power1=0 Power2=0" "at start"
grep -q 'Inputs setting' "$work/headless.err" && fail "the links were not taken"

# follow2 on Input1.
echo "input 1 on" >&3
expect_board "Power1=0 Power2=1" "Input1 on"
echo "input 1 off" >&3
expect_board "Power1=0 Power2=0" "Input1 off"

# toggle1 on Input2. Between the presses Input2 is let go together with
# Input1 switched on: Power2 following shows that the release was read.
echo "input 2 on" >&3
expect_board "Power1=1 Power2=0" "the first press"
echo "input 2 off" >&3
echo "input 1 on" >&3
expect_board "Power1=1 Power2=1" "Input2 let go, Input1 on"
echo "input 2 on" >&3
expect_board "Power1=0 Power2=1" "the second press"

kill -TERM "$headless"
rc=0
wait "$headless" || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
echo quit >&3
wait "$sim" || true
exec 3>&-
