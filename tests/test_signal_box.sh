#!/usr/bin/env bash
# The window ends on SIGTERM, SIGINT and SIGHUP while a message box waits for
# a person: the box of the start (no board, before the window runs) and the
# box raised in the window's run when its board goes away. Each ends as a
# closed window does: the box closed, exit status 0 within a few seconds, and
# "Quorvel AP Exit !!" seen by a real rsyslogd.
#   test_signal_box.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
source "$(dirname "$0")/processes.sh" qvsigbox
fail_logs=(window.out sim.out syslog.log)
# A window that did not end on its signal would not end on the cleanup's
# either.
window=
cleanup_first() {
  exec 3>&- 2>/dev/null || true
  [[ -z $window ]] || kill -KILL "$window" 2>/dev/null || true
}

syslog_port=5515
start_rsyslog 127.0.0.1 "$syslog_port" '%PRI%\t%rawmsg%\n' syslog.log

write_settings "$syslog_port"
mkdir -p "$work/nodes"

mkfifo "$work/sim.in"
"$simulator" --dir "$work/nodes" --port COM3 <"$work/sim.in" >"$work/sim.out" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"
echo unplug >&3
wait_for 50 test ! -e "$work/nodes/COM3" || fail "the simulator did not unplug"

seen() { grep -c -- "$1" "$work/syslog.log" 2>/dev/null || true; }
# Waits until the syslog has more lines with the text than it had before.
more_seen() { local text=$1 before=$2; [[ $(seen "$text") -gt $before ]]; }
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$window/stat" 2>/dev/null) || return 0
  [[ -z $state || $state == Z ]]
}

# end_under_box SIGNAL WHERE: WHERE is "start" (no board when the window
# starts) or "run" (the board goes away while the window runs).
end_under_box() {
  local signal=$1 where=$2
  local missing exits opened
  missing=$(seen 'No Device or Not Support Quorvel !!')
  exits=$(seen 'Quorvel AP Exit !!')
  opened=$(seen 'OPEN COM3 port Successfully')
  if [[ $where == run ]]; then
    echo plug >&3
    wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not plug in again"
  fi
  env "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" QT_QPA_PLATFORM=offscreen \
    "$program" --config "$work/quorvel.ini" --data-dir "$work/data" >"$work/window.out" 2>&1 &
  window=$!
  pids+=("$window")
  if [[ $where == run ]]; then
    wait_for 100 more_seen 'OPEN COM3 port Successfully' "$opened" ||
      fail "$where: the window did not open the board"
    echo unplug >&3
  fi
  # The box comes up right after this line goes out.
  wait_for 100 more_seen 'No Device or Not Support Quorvel !!' "$missing" ||
    fail "$where: no board missing reported"
  kill -"$signal" "$window"
  wait_for 50 ended || fail "SIG$signal under the box of the $where: still running after 5 s"
  local rc=0
  wait "$window" || rc=$?
  window=
  [[ $rc == 0 ]] || fail "SIG$signal under the box of the $where: exit $rc"
  wait_for 50 more_seen 'Quorvel AP Exit !!' "$exits" ||
    fail "SIG$signal under the box of the $where: no exit message"
}

for where in start run; do
  for signal in TERM INT HUP; do
    end_under_box "$signal" "$where"
  done
done
echo "PASS"
