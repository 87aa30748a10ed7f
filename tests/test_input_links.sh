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
source "$(dirname "$0")/sim-board.sh"
fail_logs=(headless.err sim.out)

printf '[Board]\nDeviceDir=%s\n[Inputs]\nlink1=follow2\nlink2=toggle1\n' "$work/nodes" >"$work/quorvel.ini"

start_sim
# The input tick reads once a second: a deadline of some ticks.
expect_ticks() { expect_board "$1" "$2" 80; }

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" \
  "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >/dev/null 2>"$work/headless.err" &
headless=$!
pids+=("$headless")
wait_for 100 grep -q 'Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
expect_ticks "Power1=0 Power2=0" "at start"
grep -q 'Inputs setting' "$work/headless.err" && fail "the links were not taken"

# follow2 on Input1.
echo "input 1 on" >&3
expect_ticks "Power1=0 Power2=1" "Input1 on"
echo "input 1 off" >&3
expect_ticks "Power1=0 Power2=0" "Input1 off"

# toggle1 on Input2. Between the presses Input2 is let go together with
# Input1 switched on: Power2 following shows that the release was read.
echo "input 2 on" >&3
expect_ticks "Power1=1 Power2=0" "the first press"
echo "input 2 off" >&3
echo "input 1 on" >&3
expect_ticks "Power1=1 Power2=1" "Input2 let go, Input1 on"
echo "input 2 on" >&3
expect_ticks "Power1=0 Power2=1" "the second press"

kill -TERM "$headless"
rc=0
wait "$headless" || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
echo quit >&3
wait "$sim" || true
exec 3>&-
