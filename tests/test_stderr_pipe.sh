#!/usr/bin/env bash
# quorvel --headless whose standard error goes into a pipe that its reader
# closes after the first line: the program goes on, and ends on SIGTERM with
# status 0 as usual.
#   test_stderr_pipe.sh QUORVEL QUORVEL_SIM QUORVELCTL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
source "$(dirname "$0")/processes.sh" qvpipe
fail_logs=(sim.out first.line)

write_settings
"$simulator" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

mkfifo "$work/err.pipe"
head -1 <"$work/err.pipe" >"$work/first.line" &
reader=$!
pids+=("$reader")
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" \
  "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >/dev/null 2>"$work/err.pipe" &
headless=$!
pids+=("$headless")

# The reader is gone after one line; the pipe has no reader from now on.
wait "$reader" || fail "the reader failed"
[[ -s $work/first.line ]] || fail "no first line"

# A switching writes its read-back line into the pipe without a reader; the
# answer to the next request comes after that write.
service_listens() { grep -q ":3A98 " /proc/net/udp; }
wait_for 100 service_listens || fail "the service did not listen on 15000"
mac=$("$ctl" --target 127.0.0.1 --timeout 3 discover | awk '{print $1}')
[[ -n $mac ]] || fail "discover found nothing"
"$ctl" --target 127.0.0.1 --timeout 3 set "$mac" on off >/dev/null || fail "set: exit $?"
wait_for 50 grep -q '^Power1=1' "$work/sim.out" || fail "Power1 was not switched on"
"$ctl" --target 127.0.0.1 --timeout 3 discover >/dev/null || fail "no answer after the switching"

kill -0 "$headless" 2>/dev/null || { rc=0; wait "$headless" || rc=$?; fail "the program ended by itself: exit $rc"; }
kill -TERM "$headless"
rc=0; wait "$headless" || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
echo "PASS"
