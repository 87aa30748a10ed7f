#!/usr/bin/env bash
# What the LAN, MQTT and the web's event stream first say of the board is
# what the board holds, at start and when a board that was unplugged comes
# back, and nothing is said twice without a change: quorvel --headless over
# the real simulator, a real Mosquitto broker, quorvelctl watch and curl.
#   test_first_states.sh QUORVEL QUORVEL_SIM QUORVELCTL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
source "$(dirname "$0")/processes.sh" qvfirst
source "$(dirname "$0")/sim-board.sh"
fail_logs=(headless.err lan.out mqtt.out events.out sim.out)

mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[[ -x $mosquitto ]] && command -v mosquitto_sub >/dev/null && command -v curl >/dev/null ||
  { echo "SKIP: mosquitto, mosquitto-clients or curl is not installed"; exit 77; }
cleanup_first() { exec 3>&- 2>/dev/null || true; }

mqtt_port=18850 web_port=18851 prefix=qv/first
printf 'user root\npersistence false\nallow_anonymous true\nlistener %s 127.0.0.1\n' "$mqtt_port" \
  >"$work/broker.conf"
"$mosquitto" -c "$work/broker.conf" >"$work/broker.out" 2>&1 &
pids+=($!)
wait_for 50 grep -q ":$(printf '%04X' $mqtt_port) " /proc/net/tcp || fail "the broker did not listen"

ini=$work/quorvel.ini
printf '[Board]\nDeviceDir=%s\n[MQTT]\nenabled=1\nhost=127.0.0.1\nport=%s\nprefix=%s\n[HTTP]\nenabled=1\nlisten=127.0.0.1:%s\n' \
  "$work/nodes" "$mqtt_port" "$prefix" "$web_port" >"$ini"
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
token=$("${run_env[@]}" "$program" --config "$ini" --web-token first) || fail "--web-token: exit $?"

start_sim

# send_states "P1 P2 I1 I2" (each on|off): what the simulator's board is to
# hold (also while it is unplugged); set_board waits until it holds it.
send_states() {
  local states=($1) n
  for n in 1 2; do echo "output $n ${states[n - 1]}" >&3; echo "input $n ${states[n + 1]}" >&3; done
}
set_board() {
  local states=($1)
  send_states "$1"
  expect_board "Power1=$(bit "${states[0]}") Power2=$(bit "${states[1]}")" "the simulator's outputs"
}
bit() { [[ $1 == on ]] && echo 1 || echo 0; }
upper() { [[ $1 == on ]] && echo ON || echo OFF; }

# Listeners from before the moment looked at: the LAN's change notifications,
# every MQTT message of the prefix (the retained ones were cleared), and the
# event stream (opened as soon as the page listens).
listen() {
  local topic
  for topic in power1 power2 input1 input2 availability; do
    mosquitto_pub -h 127.0.0.1 -p "$mqtt_port" -r -n -t "$prefix/$topic"
  done
  : >"$work/lan.out"
  "$ctl" --timeout 60 watch >"$work/lan.out" 2>&1 &
  lan=$!; pids+=("$lan")
  wait_for 50 grep -q ":3A9A " /proc/net/udp || fail "watch does not listen"
  : >"$work/mqtt.out"
  mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t "$prefix/#" >"$work/mqtt.out" 2>&1 &
  sub=$!; pids+=("$sub")
  wait_for 50 grep -q "New client connected.*" "$work/broker.out" 2>/dev/null || sleep 0.3
}
open_events() {
  : >"$work/events.out"
  ( for _ in $(seq 100); do
      curl -sN -H "Authorization: Bearer $token" "http://127.0.0.1:$web_port/api/v1/events" \
        >>"$work/events.out" 2>/dev/null && break
      [[ -s $work/events.out ]] && break
      sleep 0.05
    done ) &
  events=$!; pids+=("$events")
}
# The stream's curl first (a child of the loop), then the loop and the others.
stop_listeners() {
  pkill -P "$events" curl 2>/dev/null || true
  kill "$lan" "$sub" "$events" 2>/dev/null || true
  wait "$lan" "$sub" "$events" 2>/dev/null || true
}

board_gone() {
  ! curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$web_port/api/v1/state" |
    grep -q '"state":"open"'
}

start_headless() {
  "${run_env[@]}" "$program" --headless --config "$ini" --data-dir "$work/data" \
    >/dev/null 2>"$work/headless.err" &
  headless=$!; pids+=("$headless")
  open_events
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
}
stop_headless() { kill "$headless"; wait "$headless" 2>/dev/null || true; }

# stream_states KIND N: the states the event stream gave outputs|inputs N,
# but "unknown", each run of the same state once.
stream_states() {
  python3 - "$work/events.out" "$1" "$2" <<'PY'
import json, sys
said = []
for line in open(sys.argv[1]):
    if line.startswith("data: ") and '"outputs"' in line:
        state = json.loads(line[6:])[sys.argv[2]][int(sys.argv[3])]["state"]
        if state != "unknown" and (not said or said[-1] != state):
            said.append(state)
print(" ".join(said))
PY
}

# check WHEN "P1 P2 I1 I2": after a few ticks, each surface's first word on
# each point is the board's, and no point is said again without a change.
check() {
  local when=$1 states=($2)
  local want_lan="Power1=${states[0]}  Power2=${states[1]}  Input1=${states[2]}  Input2=${states[3]}"
  wait_for 50 grep -q "Power1=" "$work/lan.out" || fail "$when: no change notification"
  sleep 2  # ticks enough for a second, false, notification to come
  grep "Power1=" "$work/lan.out" | head -n1 | grep -q -- "$want_lan" ||
    fail "$when: the first notification is not $want_lan"
  [[ $(grep -c "Power1=" "$work/lan.out") == 1 ]] || fail "$when: more than one notification"

  local names=(power1 power2 input1 input2) i
  for i in 0 1 2 3; do
    local said
    said=$(grep "^$prefix/${names[i]} " "$work/mqtt.out" | cut -d' ' -f2 | paste -sd' ')
    [[ $said == "$(upper "${states[i]}")" ]] || fail "$when: MQTT said '$said' for ${names[i]}"
  done
  # online only once every point is there
  local online_line last_point
  online_line=$(grep -n "^$prefix/availability online" "$work/mqtt.out" | head -n1 | cut -d: -f1)
  last_point=$(grep -n "^$prefix/\(power\|input\)" "$work/mqtt.out" | tail -n1 | cut -d: -f1)
  [[ -n $online_line && $online_line -gt $last_point ]] || fail "$when: online before every point was published"

  # The stream tells "unknown" until a point is read, then the board's state.
  local point kind seen
  for i in 0 1 2 3; do
    point=$((i % 2)); kind=$([[ $i -lt 2 ]] && echo outputs || echo inputs)
    seen=$(stream_states "$kind" "$point")
    [[ $seen == "${states[i]}" ]] || fail "$when: the event stream told ${kind}[$point] as '$seen'"
  done
}

for row in "on off on off" "off on off on"; do
  # --- at start
  stop_sim; start_sim; set_board "$row"
  listen
  start_headless
  check "start with $row" "$row"
  stop_listeners

  # --- a board unplugged, then back with other states
  back=$( [[ $row == "on off on off" ]] && echo "off on off on" || echo "on off on off")
  echo unplug >&3
  wait_for 100 board_gone || fail "the program did not see the board go"
  send_states "$back"
  sleep 1.5  # the LAN says off while no board is open; start listening after
  listen
  open_events
  echo plug >&3
  check "back with $back" "$back"
  stop_listeners
  stop_headless
done
echo "PASS"
