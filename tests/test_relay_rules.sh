#!/usr/bin/env bash
# What the relays do, over quorvel --headless and the real simulator: the
# last commanded state is given back after a restart and after the board is
# pulled out and put back, "off" switches off a board that comes up on, and
# the interlock holds against a LAN command that asks for both outputs on,
# and a program stopped in mid-pulse gives the pulse's end state back.
#   test_relay_rules.sh QUORVEL QUORVEL_SIM QUORVELCTL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
source "$(dirname "$0")/processes.sh" qvrules
source "$(dirname "$0")/sim-board.sh"
fail_logs=(headless.err sim.out)

settings() {
  printf '[Board]\nDeviceDir=%s\n[Outputs]\n%s' "$work/nodes" "$1" >"$work/quorvel.ini"
}


run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
start_headless() {
  : >"$work/headless.err"
  "${run_env[@]}" "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
    >/dev/null 2>"$work/headless.err" &
  headless=$!
  pids+=("$headless")
  wait_for 100 grep -q 'Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
}
stop_headless() {
  kill -TERM "$headless"
  local rc=0
  wait "$headless" || rc=$?
  [[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
}
service_listens() { grep -q ":3A98 " /proc/net/udp; }
# lan_set POWER1 POWER2 [EXIT]: 4 when the board answers with other states.
lan_set() {
  local rc=0
  "$ctl" --target 127.0.0.1 --timeout 3 set "$mac" "$1" "$2" >/dev/null || rc=$?
  [[ $rc == "${3:-0}" ]] || fail "set $1 $2: exit $rc"
}

# --- last, with the interlock: a LAN command for both leaves Power2 on
settings $'power_on1=last\npower_on2=last\ninterlock=1\n'
start_sim
start_headless
wait_for 50 service_listens || fail "the service did not listen on 15000"
mac=$("$ctl" --target 127.0.0.1 --timeout 3 discover | awk '{print $1}')
[[ -n $mac ]] || fail "discover found nothing"
lan_set on on 4
expect_board "Power1=0 Power2=1" "set on on"
grep -q 'Interlock: Power1 switched off before Power2 on' "$work/headless.err" ||
  fail "the interlock said nothing"
grep -q '^Power1=1' "$work/sim.out" && fail "Power1 went on under the interlock"
lan_set on off
expect_board "Power1=1 Power2=0" "set on off"
# The request switches Power2 off itself; under the interlock the off goes
# first.
[[ $(grep -xE 'Power[12]=[01]' "$work/sim.out" | tail -n2 | tr '\n' ' ') == "Power2=0 Power1=1 " ]] ||
  fail "Power1 went on before Power2 went off: $(cat "$work/sim.out")"
wait_for 30 grep -qx 'power1=1 power2=0' "$work/data/outputs-last" ||
  fail "last states not kept: $(cat "$work/data/outputs-last" 2>&1)"

# Pulled out, switched off on the board meanwhile, and put back: on again.
echo "output 1 off" >&3
echo unplug >&3
wait_for 100 grep -q 'Close COM3 port Successfully' "$work/headless.err" || fail "the loss was not seen"
echo plug >&3
wait_for 100 grep -q 'Board back on COM3' "$work/headless.err" || fail "the board did not come back"
expect_board "Power1=1 Power2=0" "after unplug and plug"

# SIGTERM, a fresh board with both outputs off, a restart: given back.
stop_headless
stop_sim
start_sim
expect_board "Power1=0 Power2=0" "a fresh simulator"
start_headless
expect_board "Power1=1 Power2=0" "after a restart"

# --- SIGTERM in mid-pulse, then a restart with last: the output ends off
token=$("${run_env[@]}" "$program" --config "$work/quorvel.ini" --web-token relays)
code=$(curl -s -o "$work/pulse.json" -w '%{http_code}' -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' -d '{"seconds": 3600, "on": true}' \
  http://127.0.0.1:8080/api/v1/outputs/2/pulse) || fail "the pulse request failed"
[[ $code == 200 ]] || fail "pulse: status $code: $(cat "$work/pulse.json")"
expect_board "Power1=0 Power2=1" "a pulse on Power2 (the interlock switching Power1 off)"
wait_for 30 grep -qx 'power1=0 power2=0' "$work/data/outputs-last" ||
  fail "the pulse's end state was not kept: $(cat "$work/data/outputs-last" 2>&1)"
stop_headless
expect_board "Power1=0 Power2=1" "stopped in mid-pulse"
start_headless
expect_board "Power1=0 Power2=0" "a restart after a stop in mid-pulse"

# --- off: a board that comes up on is switched off
stop_headless
settings $'power_on1=off\n'
echo "output 1 on" >&3
expect_board "Power1=1 Power2=0" "output 1 on"
start_headless
expect_board "Power1=0 Power2=0" "power_on1=off"
stop_headless
stop_sim
