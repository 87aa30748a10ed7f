#!/usr/bin/env bash
# The web page in a real Chromium (tests/web/browser-test.mjs) against
# quorvel --headless over the real simulator: the setup link the program
# writes at its first start, switching an output, an input switched on the
# board, the cycle refusal, a schedule record added and deleted, the next
# switchings, a repeating rule added, switched off and on and deleted, tokens, the
# password, login and logout, and the same-origin rule. The screenshots
# web-1280x800.png and web-390x844.png go to SHOT_DIR.
#   test_web_page.sh QUORVEL QUORVEL_SIM SHOT_DIR
# Skips (77) when Chromium, node or the test packages (npm ci in tests/web,
# as scripts/install-deps.sh --test runs it) are missing.
set -euo pipefail
program=$1
simulator=$2
shot_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=/usr/bin/chromium

[[ -x $chromium ]] || { echo "SKIP: $chromium is not installed"; exit 77; }
command -v node >/dev/null || { echo "SKIP: node is not installed"; exit 77; }
[[ -d $here/web/node_modules/playwright-core ]] ||
  { echo "SKIP: run npm ci in tests/web (scripts/install-deps.sh --test)"; exit 77; }

source "$here/processes.sh" qvweb
fail_logs=(headless.err sim.out)

port=18480
write_settings
printf '[HTTP]\nenabled=1\nlisten=127.0.0.1:%s\n' "$port" >>"$work/quorvel.ini"

# The simulator reads its console commands from a named pipe that the
# browser test writes to; this shell keeps it open so the simulator never
# reads an end of input.
mkfifo "$work/sim.in"
exec 3<>"$work/sim.in"
"$simulator" --dir "$work/nodes" --port COM3 <"$work/sim.in" >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" \
  "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >"$work/headless.out" 2>"$work/headless.err" &
pids+=($!)
wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"

# With no password set, the program writes the setup link once.
wait_for 100 grep -q '^<6>Web page: ' "$work/headless.err" || fail "no web page link on standard error"
[[ $(grep -c '^<6>Web page: ' "$work/headless.err") == 1 ]] || fail "the web page link was written more than once"
link=$(sed -n 's/^<6>Web page: //p' "$work/headless.err")
[[ $link =~ ^http://127\.0\.0\.1:$port/setup\?token=[A-Za-z0-9_-]{22,}$ ]] || fail "the setup link reads: $link"

mkdir -p "$shot_dir"
rm -f "$shot_dir"/web-*.png
node "$here/web/browser-test.mjs" "$link" "$work/sim.out" "$work/sim.in" "$shot_dir" ||
  fail "the browser test failed (see $shot_dir/web-failure.png)"
for shot in web-1280x800.png web-390x844.png; do
  [[ -s $shot_dir/$shot ]] || fail "no screenshot $shot"
done
echo "PASS"
