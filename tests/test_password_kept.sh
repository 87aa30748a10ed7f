#!/usr/bin/env bash
# A password sealed with one user's key, read by a run that has not that key
# (another XDG_CONFIG_HOME, as under sudo): quorvel --headless leaves the
# settings file's Password value byte for byte as it was, reports why as a
# message box on standard error, and hands out the initial password until a
# new one is typed. Run again with the owner's key, it hands out the owner's
# password.
#   test_password_kept.sh QUORVEL QUORVEL_SIM QUORVELCTL INITIAL_PASSWORD
# Runs inside the test network namespace (the program's service broadcasts).
set -euo pipefail
program=$1
simulator=$2
ctl=$3
initial=$4
source "$(dirname "$0")/processes.sh" qvpass
fail_logs=(headless.err sim.out)

"$simulator" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

# A plain password, sealed by the owner's first run.
cat >"$work/quorvel.ini" <<EOF
[Board]
DeviceDir=$work/nodes
[GAE]
Username=owner
Password=0wner-pw
EOF

headless=
service_gone() { ! grep -q ":3A98 " /proc/net/udp; }
run_headless() {  # the run's XDG_CONFIG_HOME
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$1" \
    "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
    >/dev/null 2>"$work/headless.err" &
  headless=$!
  pids+=("$headless")
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
  wait_for 50 grep -q ":3A98 " /proc/net/udp || fail "the service did not listen on 15000"
}
stop_headless() {
  kill -TERM "$headless"
  local rc=0
  wait "$headless" || rc=$?
  [[ $rc == 0 ]] || fail "SIGTERM: exit $rc"
  wait_for 50 service_gone || fail "port 15000 still held"
}
expect_login() {
  local out
  out=$("$ctl" --target 127.0.0.1 --timeout 3 --show-login discover) || fail "discover: exit $?"
  [[ $out == *"login=$1"* ]] || fail "expected login $1, discover printed: $out"
}
password_line() { grep '^Password=' "$work/quorvel.ini"; }
box='<3>The password stored in the settings file cannot be opened with this user'"'"'s key. The default password is used until a new one is typed.'

run_headless "$work/owner"
expect_login "owner:0wner-pw"
stop_headless
sealed=$(password_line)
[[ $sealed == Password=qvsb1:* ]] || fail "not sealed: $sealed"

run_headless "$work/other"
expect_login "owner:$initial"
stop_headless
[[ $(password_line) == "$sealed" ]] || fail "the sealed password was written over: $(password_line)"
[[ ! -e $work/other/quorvel/password.key ]] || fail "a key was made with nothing to seal"
grep -qxF "$box" "$work/headless.err" || fail "no message box on standard error"
[[ $(grep -c '^<3>' "$work/headless.err") == 1 ]] || fail "more than one box"

run_headless "$work/owner"
expect_login "owner:0wner-pw"
! grep -q '^<3>' "$work/headless.err" || fail "a box with the owner's key"
stop_headless
echo "PASS"
