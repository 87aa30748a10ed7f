#!/usr/bin/env bash
# quorvel started under a low soft limit on open descriptors (systemd's is
# 1024) raises it to the hard limit: the web server's connections, the
# board, the store, MQTT and the files all count against it.
#   test_open_files.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace.
set -euo pipefail
program=$1
source "$(dirname "$0")/processes.sh" qvfiles
fail_logs=(headless.err)

hard=$(ulimit -Hn)
[[ $hard == unlimited || $hard -gt 256 ]] || { echo "SKIP: the hard limit is only $hard"; exit 77; }
mkdir -p "$work/nodes"
printf '[Board]\nDeviceDir=%s\n[Remote]\nenabled=0\n[HTTP]\nlisten=127.0.0.1:0\n' "$work/nodes" \
  >"$work/quorvel.ini"
(
  ulimit -Sn 256
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" \
    "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
    >"$work/headless.out" 2>"$work/headless.err"
) &
headless=$!
pids+=("$headless")
wait_for 100 grep -q 'Web page: ' "$work/headless.err" || fail "the program did not start its web page"

limits() { awk '/^Max open files/ {print $4, $5}' "/proc/$headless/limits"; }
read -r soft now_hard < <(limits)
[[ $soft == "$now_hard" ]] || fail "soft limit $soft, hard $now_hard"
[[ $soft == unlimited || $soft -gt 256 ]] || fail "soft limit still $soft"
echo "PASS: soft limit raised to $soft"
