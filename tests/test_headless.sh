#!/usr/bin/env bash
# quorvel --headless over the real simulator, with no display: it answers
# GETPOWER, carries out a schedule record added from the command line, runs
# the cycle timers of --cycle, makes a second program on its board wait for it, and
# ends on SIGTERM as a closed window does (exit 0, the exit message seen by a
# real rsyslogd, the schedule closed).
#   test_headless.sh QUORVEL QUORVEL_SIM QUORVELCTL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
source "$(dirname "$0")/processes.sh" qvhead
fail_logs=(headless.err second.err sim.out syslog.log later.err later-sim.out)

syslog_port=5514
start_rsyslog 127.0.0.1 "$syslog_port" '%PRI%\t%rawmsg%\n' syslog.log

write_settings "$syslog_port"
"$simulator" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

# No display, a home of its own.
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
options=(--config "$work/quorvel.ini" --data-dir "$work/data")
start_headless() {
  "${run_env[@]}" "$program" --headless "${options[@]}" "$@" >"$work/headless.out" 2>"$work/headless.err" &
  headless=$!
  pids+=("$headless")
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
}
# The remote-control service opens its port at its first tick.
service_listens() { grep -q ":3A98 " /proc/net/udp; }
stop_headless() {
  kill -TERM "$headless"
  local rc=0
  wait "$headless" || rc=$?
  [[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
}

# --- the service, the schedule, and the end by signal
start_headless
# The start says once where everything is, and that the login still has the
# initial password.
for said in "Settings file: $work/quorvel.ini" "Schedule folder: $work/data" \
            "Device folder: $work/nodes" "Remote control: UDP port 15000 " \
            "Remote control: the password is still the initial one"; do
  [[ $(grep -cF ">$said" "$work/headless.err") == 1 ]] || fail "not said once: $said"
done
[[ $(grep -cE '^<[0-7]>MAC: [0-9A-F]{2}(-[0-9A-F]{2}){5}$' "$work/headless.err") == 1 ]] ||
  fail "no MAC line: $(grep MAC "$work/headless.err")"
wait_for 50 service_listens || fail "the service did not listen on 15000"
out=$("$ctl" --target 127.0.0.1 --timeout 3 discover) || fail "discover: exit $?"
[[ $out == *"Power1=off  Power2=off"* ]] || fail "discover printed: $out"

# Due in a few seconds, and last run today: carried out, then deleted.
due=$(date -d '+4 seconds' '+%Y/%m/%d %H:%M:%S')
[[ $(date -d '+10 seconds' +%d) == $(date +%d) ]] || { echo "SKIP: too close to midnight"; exit 77; }
day=${due% *} time=${due#* }
"${run_env[@]}" "$program" --schedule-add Power1 ON "$day" "$day" "$time" --data-dir "$work/data" ||
  fail "--schedule-add: exit $?"
[[ -n $("${run_env[@]}" "$program" --schedule-list --data-dir "$work/data") ]] || fail "record not listed"
wait_for 100 grep -q '^Power1=1' "$work/sim.out" || fail "the record did not switch Power1 on"
wait_for 50 grep -q 'Power1 status: On' "$work/headless.err" || fail "no read-back line on standard error"
schedule_empty() { [[ -z $("${run_env[@]}" "$program" --schedule-list --data-dir "$work/data") ]]; }
wait_for 30 schedule_empty || fail "the record was not deleted"

# A second program on the same board says so once, naming the holder, and
# waits for it: it has the board once the first has ended. It says nothing
# of a missing board, nor asks for one to be checked.
"${run_env[@]}" "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data2" \
  >/dev/null 2>"$work/second.err" &
second=$!
pids+=("$second")
wait_for 100 grep -q "^<4>Board on COM3 is in use by another Quorvel program !! (held by process $headless) Waiting until it is free.\$" \
  "$work/second.err" || fail "second program said: $(cat "$work/second.err")"

stop_headless
wait_for 100 grep -q '^<6>Board back on COM3' "$work/second.err" ||
  fail "the second program did not take the board: $(cat "$work/second.err")"
[[ $(grep -c 'in use by another' "$work/second.err") == 1 ]] || fail "the wait was said more than once"
grep -qE 'No Device or Not Support Quorvel !!|Check Quorvel !!' "$work/second.err" &&
  fail "the second program said more than why it waits"
kill -TERM "$second"
rc=0; wait "$second" || rc=$?
[[ $rc == 0 ]] || fail "second program on SIGTERM: exit $rc"
wait_for 50 grep -q 'Quorvel AP Exit !!' "$work/syslog.log" || fail "no exit message in syslog"
grep -q 'Quorvel AP Start !!' "$work/syslog.log" || fail "no start message in syslog"
[[ ! -e $work/data/SCHEDULE.mdb-wal ]] || fail "the schedule's write-ahead log was left behind"
[[ ! -e $work/nodes/COM3 ]] || [[ -S $work/nodes/COM3 ]] || fail "board node damaged"

# --- the cycle timers of --cycle toggle both outputs
lines_before=$(wc -l <"$work/sim.out")
start_headless --cycle 5,5
toggled() {
  local new; new=$(tail -n +"$((lines_before + 1))" "$work/sim.out")
  grep -q '^Power1=' <<<"$new" && grep -q '^Power2=' <<<"$new"
}
wait_for 150 toggled || fail "--cycle 5,5 did not toggle both outputs"
stop_headless

# --- --cycle with no board: nothing is said while it waits, and the cycle
# starts once the watch finds a board. The syslog port is saved as the
# window saves it.
mkdir -p "$work/later"
printf '[Board]\nDeviceDir=%s\n' "$work/later" >"$work/later.ini"
"${run_env[@]}" "$program" --headless --config "$work/later.ini" --data-dir "$work/data" --cycle 5,5 \
  >"$work/later.out" 2>"$work/later.err" &
later=$!
pids+=("$later")
wait_for 100 grep -q '^<3>Check Quorvel !!' "$work/later.err" ||
  fail "headless without a board did not start"
grep -q '^syslog_Port=' "$work/later.ini" || fail "syslog_Port was not written"
sleep 7  # longer than one cycle period with no board
"$simulator" --dir "$work/later" --port COM2 </dev/null >"$work/later-sim.out" 2>&1 &
pids+=($!)
later_toggled() { grep -q '^Power1=' "$work/later-sim.out" && grep -q '^Power2=' "$work/later-sim.out"; }
wait_for 200 later_toggled || fail "the cycle did not start with the board"
grep -q 'USB port is not opened.' "$work/later.err" && fail "the cycle ran without a board"
kill -TERM "$later"
rc=0; wait "$later" || rc=$?
[[ $rc == 0 ]] || fail "SIGTERM: exit $rc"

# A cycle under 5 s is refused when the command line is read: exit 1, one
# reason, and nothing opened or started.
rc=0
"${run_env[@]}" "$program" --headless "${options[@]}" --cycle 3,5 >"$work/short.out" 2>"$work/short.err" || rc=$?
[[ $rc == 1 ]] || fail "--cycle 3,5: exit $rc"
grep -q '^quorvel: --cycle: S1 and S2 must each be at least 5' "$work/short.err" || fail "--cycle 3,5 said: $(cat "$work/short.err")"
grep -q 'OPEN COM3' "$work/short.err" && fail "--cycle 3,5 opened the board"
# --- the window ends on a signal as the headless mode does
exits() { grep -c 'Quorvel AP Exit !!' "$work/syslog.log" || true; }
opens() { grep -c 'OPEN COM3 port Successfully' "$work/syslog.log" || true; }
exits_before=$(exits) opens_before=$(opens)
opened_again() { [[ $(opens) -gt $opens_before ]]; }
exited_again() { [[ $(exits) -gt $exits_before ]]; }
env "HOME=$work/home" QT_QPA_PLATFORM=offscreen "$program" "${options[@]}" \
  >"$work/window.out" 2>&1 &
window=$!
pids+=("$window")
wait_for 100 opened_again || fail "the window did not open the board"
kill -HUP "$window"
rc=0; wait "$window" || rc=$?
[[ $rc == 0 ]] || fail "window on SIGHUP: exit $rc: $(cat "$work/window.out")"
wait_for 50 exited_again || fail "no exit message from the window"
echo "PASS"
