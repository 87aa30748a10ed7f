#!/usr/bin/env bash
# quorvelctl against two quorvel --headless on one machine, each over its own
# simulated board: A on port 15000 with the user name "a,b", B on 14999 (15000
# being taken) with a name longer than a record holds. discover finds both at
# once; names with commas are read whole and long names are shown cut; set
# ends 0 when the board shows the states, 2 when no board takes the command
# and 4 when the board answers with other states; watch --timeout ends 2 when
# it saw nothing; -h, --version and a --count too large to hold.
#   test_quorvelctl.sh QUORVEL QUORVEL_SIM QUORVELCTL VERSION
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
version=$4
source "$(dirname "$0")/processes.sh" qvctl
fail_logs=(a.err b.err sim-a.out sim-b.out watch.out)
stopped=
# A program stopped by the test goes on before it is ended.
cleanup_first() { [[ -z $stopped ]] || kill -CONT "$stopped" 2>/dev/null || true; }
# Runs quorvelctl; sets out (standard output), err and rc.
run_ctl() {
  rc=0
  out=$("$ctl" "$@" 2>"$work/ctl.err") || rc=$?
  err=$(cat "$work/ctl.err")
}
expect_rc() {
  local want=$1; shift
  [[ $rc == "$want" ]] || fail "quorvelctl $*: exit $rc, not $want; printed: $out; said: $err"
}
udp_bound() { grep -q ":$(printf '%04X' "$1") " /proc/net/udp; }
# The line of a board with both outputs and inputs off: MAC, user name.
all_off() { echo "$1  Power1=off  Power2=off  Input1=off  Input2=off  user=$2"; }
# The JSON of such a board from "mac" on: MAC, user name, cut.
json_off() {
  echo "\"mac\":\"$1\",\"power1\":false,\"power2\":false,\"user\":\"$2\",\"userCut\":$3}"
}

# --- the command line, and a watch with nothing to see
run_ctl -h
expect_rc 0 -h
[[ $out == "usage: quorvelctl "* && $out == *"--count N"* ]] || fail "-h printed: $out"
run_ctl --version
expect_rc 0 --version
[[ $out == "quorvelctl $version" ]] || fail "--version printed: $out"
for count in 99999999999 2147483648; do
  run_ctl --count "$count" watch
  expect_rc 1 --count "$count" watch
  [[ $err == *"--count $count is too large"* ]] || fail "--count $count said: $err"
done
run_ctl --timeout 1 watch
expect_rc 2 --timeout 1 watch
[[ -z $out && $err == *"0 change notifications within 1 s"* ]] || fail "empty watch: $out / $err"

# --- two programs, each with its board, settings and home
start_board() {  # NAME USERNAME
  local name=$1 user=$2 dir=$work/$1
  mkdir -p "$dir/home"
  cat >"$dir/quorvel.ini" <<EOF
[GAE]
Username=$user
[Board]
DeviceDir=$dir/nodes
EOF
  mkfifo "$dir/console"
  "$simulator" --dir "$dir/nodes" --port COM3 <>"$dir/console" >"$work/sim-$name.out" 2>&1 &
  pids+=($!)
  wait_for 50 test -S "$dir/nodes/COM3" || fail "simulator $name did not start"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$dir/home" \
    "XDG_CONFIG_HOME=$dir/home/.config" \
    "$program" --headless --config "$dir/quorvel.ini" --data-dir "$dir/data" \
    >/dev/null 2>"$work/$name.err" &
  pids+=($!)
  started=$!
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/$name.err" ||
    fail "program $name did not open its board"
}
start_board a 'a,b'
program_a=$started
wait_for 50 udp_bound 15000 || fail "program a does not listen on 15000"
start_board b abcdefghijklmnopqrst
wait_for 50 udp_bound 14999 || fail "program b does not listen on 14999"

# Each alone, by its port: their MAC texts.
run_ctl --port 15000 --timeout 3 discover
expect_rc 0 --port 15000 discover
mac_a=${out%% *}
[[ $out == "$(all_off "$mac_a" a,b)" ]] || fail "discover on 15000 printed: $out"
run_ctl --port 14999 --timeout 3 discover
expect_rc 0 --port 14999 discover
mac_b=${out%% *}
[[ $out == "$(all_off "$mac_b" abcdefghijkl…)" ]] || fail "discover on 14999 printed: $out"
[[ $mac_a != "$mac_b" ]] || fail "both programs have the MAC text $mac_a"

# --- both at once, without --port
run_ctl --timeout 3 discover
expect_rc 0 discover
[[ $(grep -c . <<<"$out") == 2 ]] || fail "discover printed: $out"
grep -qxF "$(all_off "$mac_a" a,b)" <<<"$out" || fail "discover did not list a: $out"
grep -qxF "$(all_off "$mac_b" abcdefghijkl…)" <<<"$out" || fail "discover did not list b: $out"
run_ctl --json --timeout 3 discover
expect_rc 0 --json discover
[[ $out == *"$(json_off "$mac_a" a,b false)"* ]] || fail "discover --json, a: $out"
[[ $out == *"$(json_off "$mac_b" abcdefghijkl true)"* ]] || fail "discover --json, b: $out"

# --- status and set on a, then a that does not run: nothing takes the command
run_ctl --timeout 5 status "$mac_a"
expect_rc 0 status a
[[ $out == "$(all_off "$mac_a" a,b)" ]] || fail "status printed: $out"
run_ctl --timeout 5 set "$mac_a" on off
expect_rc 0 set a on off
[[ $out == "$mac_a  Power1=on  Power2=off  Input1=off  Input2=off  user=a,b" ]] ||
  fail "set printed: $out"
grep -qx 'Power1=1' "$work/sim-a.out" || fail "simulator a did not switch Power1 on"

run_ctl --timeout 2 set 02-00-00-00-00-01 on on
expect_rc 2 set on an absent board
[[ $err == *"did not answer, nor take the switch command, within 2 s"* ]] ||
  fail "absent board: $err"
kill -STOP "$program_a"
stopped=$program_a
run_ctl --timeout 2 set "$mac_a" off off
expect_rc 2 set on a stopped program
kill -CONT "$program_a"
stopped=

# --- b: a change notification does not shorten the name a status record gave
"$ctl" --timeout 15 --count 1 watch "$mac_b" >"$work/watch.out" 2>&1 &
watch=$!
pids+=("$watch")
wait_for 50 udp_bound 15002 || fail "watch does not listen"
run_ctl --timeout 5 status "$mac_b"
expect_rc 0 status b
[[ $out == *"user=abcdefghijkl…" ]] || fail "status of b printed: $out"
run_ctl --timeout 5 set "$mac_b" on on
expect_rc 0 set b on on
rc=0; wait "$watch" || rc=$?
[[ $rc == 0 ]] || fail "watch: exit $rc"
grep -q "  $mac_b  Power1=on  Power2=on  Input1=off  Input2=off  user=abcdefghijkl…\$" \
  "$work/watch.out" ||
  fail "watch printed: $(cat "$work/watch.out")"

# --- b's board reads every output as off: it answers with other states
echo "fail get on" >"$work/b/console"
wait_for 50 grep -qx OK "$work/sim-b.out" || fail "simulator b did not take its command"
run_ctl --timeout 4 set "$mac_b" on off
expect_rc 4 set on a board that reads off
[[ $err == *"answered but shows Power1=off Power2=off, not Power1=on Power2=off"* ]] ||
  fail "refused set said: $err"
echo "PASS"
