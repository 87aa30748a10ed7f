#!/usr/bin/env bash
# The JSON API from the command line, over quorvel --headless and the real
# simulator with a token made by --web-token: quorvelctl --url switches one
# output on and off, toggles, pulses and reads the status, with the token of
# --token or QUORVEL_TOKEN; a wrong token, no token, an address where nothing
# listens and a lost board each end with one clear line. quorvel --pulse asks
# the running program at the address of its settings' [HTTP] listen. No
# token is ever printed.
#   test_api_client.sh QUORVEL QUORVEL_SIM QUORVELCTL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
ctl=$3
source "$(dirname "$0")/processes.sh" qvapi
source "$(dirname "$0")/sim-board.sh"
fail_logs=(headless.err sim.out out err)

port=18482
url=http://127.0.0.1:$port
write_settings
printf '[HTTP]\nenabled=1\nlisten=127.0.0.1:%s\n' "$port" >>"$work/quorvel.ini"

run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVEL_TOKEN
         "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
"${run_env[@]}" "$program" --config "$work/quorvel.ini" --web-token scripts >"$work/token" ||
  fail "--web-token: exit $?"
token=$(<"$work/token")

start_sim

"${run_env[@]}" "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >/dev/null 2>"$work/headless.err" &
pids+=($!)
wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
web_listens() { grep -q ":$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp; }
wait_for 100 web_listens || fail "the web server did not listen on $port"


# ctl EXIT ARGS...: quorvelctl with the token in the environment; its exit
# status must be EXIT, and neither output may hold the token.
ctl() {
  local want=$1 rc=0
  shift
  "${run_env[@]}" QUORVEL_TOKEN="$token" "$ctl" "$@" >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc == "$want" ]] || fail "quorvelctl $*: exit $rc, not $want"
  ! grep -qF "${token#qvt_}" "$work/out" "$work/err" || fail "quorvelctl $* printed the token"
}
one_line_error() { [[ ! -s $work/out && $(wc -l <"$work/err") == 1 ]] && grep -q "$1" "$work/err"; }

ctl 0 --url "$url" on 1
grep -qx 'output 1  Power1: on' "$work/out" || fail "on 1 printed: $(cat "$work/out")"
expect_board "Power1=1 Power2=0" "on 1"
ctl 0 --url "$url/" --token "$token" off 1
expect_board "Power1=0 Power2=0" "off 1"
ctl 0 --url "$url" toggle 2
grep -qx 'output 2  Power2: on' "$work/out" || fail "toggle 2 printed: $(cat "$work/out")"
expect_board "Power1=0 Power2=1" "toggle 2"
ctl 0 --url "$url" toggle 2
expect_board "Power1=0 Power2=0" "toggle 2 again"

ctl 0 --url "$url" status
grep -qx 'input  2  Input2: off' "$work/out" && grep -qx 'board     open (COM3)' "$work/out" ||
  fail "status printed: $(cat "$work/out")"
ctl 0 --url "$url" --json status
[[ $(wc -l <"$work/out") == 1 ]] && grep -q '"board":{"port":"COM3","state":"open"}' "$work/out" ||
  fail "status --json printed: $(cat "$work/out")"

ctl 0 --url "$url" pulse 2 2
expect_board "Power1=0 Power2=1" "pulse 2 2"
expect_board "Power1=0 Power2=0" "the end of pulse 2 2" 100
ctl 0 --url "$url" off 2
expect_board "Power1=0 Power2=0" "off 2"

# Refusals: one line each, with their exit codes.
ctl 5 --url "$url" --token qvt_wrong status
one_line_error 'the token was refused' || fail "a wrong token: $(cat "$work/err")"
rc=0
"${run_env[@]}" "$ctl" --url "$url" status >"$work/out" 2>"$work/err" || rc=$?
[[ $rc == 1 ]] && one_line_error 'needs a token' || fail "no token: exit $rc, $(cat "$work/err")"
ctl 2 --url http://127.0.0.1:18499 status
one_line_error 'nothing answers at http://127.0.0.1:18499' || fail "nothing listening: $(cat "$work/err")"
ctl 5 --url "$url/nothing" status
one_line_error 'refused' || fail "a path that is not the API: $(cat "$work/err")"

# quorvel --pulse: the address of [HTTP] listen, the token of QUORVEL_TOKEN.
pulse() {
  local want=$1 rc=0
  shift
  "${run_env[@]}" "$@" >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc == "$want" ]] || fail "$*: exit $rc, not $want"
  ! grep -qF "${token#qvt_}" "$work/out" "$work/err" || fail "$* printed the token"
}
pulse 0 QUORVEL_TOKEN="$token" "$program" --config "$work/quorvel.ini" --pulse 1 2
grep -qx 'Power1: on for 2 s' "$work/out" || fail "--pulse printed: $(cat "$work/out")"
expect_board "Power1=1 Power2=0" "--pulse 1 2"
expect_board "Power1=0 Power2=0" "the end of --pulse 1 2" 100
[[ $(grep -c '^<6>Quorvel OK !!' "$work/headless.err") == 1 ]] || fail "the board was opened again"

pulse 1 "$program" --config "$work/quorvel.ini" --pulse 1 2
one_line_error 'quorvel --web-token NAME' || fail "--pulse without a token: $(cat "$work/err")"
pulse 1 "$program" --config "$work/quorvel.ini" --pulse 1 2 --token qvt_wrong
one_line_error 'the token was refused' || fail "--pulse with a wrong token: $(cat "$work/err")"
pulse 1 "$program" --config "$work/quorvel.ini" --pulse 1 2 --token "$token" --url http://127.0.0.1:18499
one_line_error 'nothing answers at http://127.0.0.1:18499' || fail "--pulse where nothing listens: $(cat "$work/err")"

# Without a board: 409, said as such.
echo unplug >&3
wait_for 100 grep -q 'Close COM3 port Successfully' "$work/headless.err" || fail "the loss was not seen"
pulse 1 QUORVEL_TOKEN="$token" "$program" --config "$work/quorvel.ini" --pulse 2 5
one_line_error 'no board open' || fail "--pulse without a board: $(cat "$work/err")"
ctl 5 --url "$url" on 1
one_line_error 'USB port is not opened' || fail "on 1 without a board: $(cat "$work/err")"
echo "PASS"
