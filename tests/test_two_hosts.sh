#!/usr/bin/env bash
# quorvelctl on one host and the program with its simulated board on another,
# each in a network namespace of its own, joined by a veth pair: discover,
# status, set and watch work across the link.
#   test_two_hosts.sh CONTROLLER_HOST QUORVELCTL
# Runs inside the test network namespace; exits 77 (skipped) when namespaces
# or veth pairs cannot be made here.
set -euo pipefail
host_bin=$1
ctl=$2
source "$(dirname "$0")/processes.sh" qv2h
fail_logs=(host.out)

skip() { echo "SKIP: $*"; exit 77; }

# Two namespaces, each held open by a sleeping process; sets ns_pid.
new_namespace() {
  unshare -n sleep 600 </dev/null >/dev/null 2>&1 &
  ns_pid=$!
  pids+=("$ns_pid")
  for _ in $(seq 50); do
    [[ $(readlink "/proc/$ns_pid/ns/net") != $(readlink /proc/self/ns/net) ]] && return 0
    sleep 0.05
  done
  skip "unshare -n failed"
}
new_namespace; board_ns=$ns_pid
new_namespace; client_ns=$ns_pid
in_board() { nsenter -t "$board_ns" -n "$@"; }
in_client() { nsenter -t "$client_ns" -n "$@"; }

ip link add qvboard type veth peer name qvclient 2>/dev/null || skip "no veth pairs here"
ip link set qvboard netns "$board_ns"
ip link set qvclient netns "$client_ns"
for side in board:10.77.0.1 client:10.77.0.2; do
  name=${side%%:*} address=${side#*:}
  "in_$name" ip link set lo up
  "in_$name" ip addr add "$address/24" broadcast 10.77.0.255 dev "qv$name"
  "in_$name" ip link set "qv$name" up
  # 255.255.255.255 leaves by the link.
  "in_$name" ip route add default dev "qv$name"
done

# nsenter runs the program in its own process (no subshell between), so the
# cleanup ends the program itself.
nsenter -t "$board_ns" -n "$host_bin" >"$work/host.out" 2>&1 &
pids+=($!)
for _ in $(seq 150); do
  grep -q '^ready ' "$work/host.out" && break
  sleep 0.1
done
ready=$(grep '^ready ' "$work/host.out") || fail "the program did not start its service"
mac=$(echo "$ready" | cut -d' ' -f2)
echo "board $mac listening on port $(echo "$ready" | cut -d' ' -f3)"

# discover: the board is found across the link, login only when asked for.
out=$(in_client "$ctl" --timeout 3 discover) || fail "discover: exit $?"
echo "$out"
[[ $out == "$mac  Power1=off  Power2=off  Input1=off  Input2=off  user=admin" ]] ||
  fail "discover printed: $out"
out=$(in_client "$ctl" --timeout 3 --show-login --json discover) || fail "discover --json: exit $?"
[[ $out == *'"login":"admin:40496213"'* ]] || fail "discover --show-login printed: $out"

# watch, started before the switch, sees its change notification.
nsenter -t "$client_ns" -n "$ctl" --timeout 8 --count 1 --listen-port 15003 watch "$mac" \
  >"$work/watch.out" &
watch=$!
pids+=("$watch")
watch_listens() { in_client grep -q ":$(printf '%04X' 15003) " /proc/net/udp; }
wait_for 50 watch_listens || fail "watch does not listen on 15003"

out=$(in_client "$ctl" --timeout 4 set "$mac" on off) || fail "set: exit $?"
echo "$out"
[[ $out == "$mac  Power1=on  Power2=off"* ]] || fail "set printed: $out"
grep -q -- '--> Power1 status: On' "$work/host.out" || fail "the program did not read Power1 back"

wait "$watch" || fail "watch: exit $?"
grep -q "$mac  Power1=on  Power2=off" "$work/watch.out" || fail "watch printed: $(cat "$work/watch.out")"

out=$(in_client "$ctl" --timeout 3 status "$mac") || fail "status: exit $?"
[[ $out == "$mac  Power1=on  Power2=off"* ]] || fail "status printed: $out"

# Errors: a malformed MAC, a board that is not there.
rc=0; in_client "$ctl" status 00-1A-2B >/dev/null 2>&1 || rc=$?
[[ $rc == 1 ]] || fail "malformed MAC: exit $rc"
rc=0; in_client "$ctl" --timeout 1 status 00-00-00-00-00-01 >/dev/null 2>&1 || rc=$?
[[ $rc == 2 ]] || fail "absent board: exit $rc"
# The program holds 15000 without sharing it.
rc=0; in_board "$ctl" --listen-port 15000 --timeout 1 discover >/dev/null 2>&1 || rc=$?
[[ $rc == 3 ]] || fail "listen port in use: exit $rc"
echo "PASS"
