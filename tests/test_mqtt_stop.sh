#!/usr/bin/env bash
# The end of the program does not wait for the MQTT link's name lookup: with
# a broker host name whose resolver never answers, SIGTERM ends quorvel
# --headless and the window with status 0 within a few seconds, while the
# lookup would go on for half a minute. The resolver is a silent name server
# on loopback (rsyslogd, which takes the queries and answers none), set in a
# resolv.conf mounted in a mount namespace of the test's own.
#   test_mqtt_stop.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace, as root (for the mount namespace).
set -euo pipefail
program=$1
simulator=$2
source "$(dirname "$0")/processes.sh" qvmqttstop
fail_logs=(program.err queries.log)

[[ $(id -u) == 0 ]] || { echo "SKIP: needs root for a mount namespace"; exit 77; }

running=
cleanup_first() { [[ -z $running ]] || kill -KILL "$running" 2>/dev/null || true; }

name_server=127.0.0.53
start_rsyslog "$name_server" 53 'query\n' queries.log
printf 'nameserver %s\noptions timeout:30 attempts:1\n' "$name_server" >"$work/resolv.conf"
broker=broker.quorvel.test
# Becomes a command run with the silent resolver (in a subshell of its own,
# so that a program started in the background has its pid).
with_resolver() {
  exec unshare -m bash -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' \
    bash "$work/resolv.conf" "$@"
}

# The resolver really holds a lookup.
rc=0
(with_resolver timeout 3 getent ahosts "$broker") >/dev/null || rc=$?
[[ $rc == 124 ]] || fail "the lookup of $broker did not hang (exit $rc)"

"$simulator" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"
printf '[Board]\nDeviceDir=%s\n[MQTT]\nenabled=1\nhost=%s\n' "$work/nodes" "$broker" \
  >"$work/quorvel.ini"

ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$running/stat" 2>/dev/null) || return 0
  [[ -z $state || $state == Z ]]
}
queries() { wc -l 2>/dev/null <"$work/queries.log" || echo 0; }
more_queries() { [[ $(queries) -gt $asked ]]; }

for mode in --headless window; do
  asked=$(queries)
  args=(--config "$work/quorvel.ini" --data-dir "$work/data")
  [[ $mode == window ]] || args=("$mode" "${args[@]}")
  with_resolver env "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" \
    QT_QPA_PLATFORM=offscreen "$program" "${args[@]}" >/dev/null 2>"$work/program.err" &
  running=$!
  pids+=("$running")
  # The link's thread is in the lookup once the name server has its query.
  wait_for 100 more_queries || fail "$mode: the broker's name was not looked up"
  kill -TERM "$running"
  wait_for 40 ended || fail "$mode: still running 4 s after SIGTERM"
  rc=0
  wait "$running" || rc=$?
  running=
  [[ $rc == 0 ]] || fail "$mode: exit $rc after SIGTERM"
done
echo "PASS"
