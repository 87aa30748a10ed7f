#!/usr/bin/env bash
# An installed copy: the program in a folder its user cannot write, run by a
# user with a fresh home, keeps its settings, key and schedule under that
# user's XDG folders and writes nowhere else. Then --config and --data-dir
# move them where they are told.
#   test_installed_copy.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace (the program's service broadcasts).
set -euo pipefail
program=$1
simulator=$2
work=$(mktemp -d /tmp/qvinst-XXXXXX)
chmod 755 "$work"
sim=

cleanup() {
  if [[ -n $sim ]]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# As root, the run is made as an unprivileged user, since root may write any
# folder; otherwise as the user running the tests.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # That user runs the simulator and takes its lock in the test's lock
  # folder, both in the build tree: a checkout under a private folder (a
  # clone in mktemp -d) keeps them out of its reach.
  if ! "${as_user[@]}" test -x "$simulator" ||
     { [[ -n ${QUORVEL_LOCK_DIR-} ]] && ! "${as_user[@]}" test -w "$QUORVEL_LOCK_DIR" -a -x "$QUORVEL_LOCK_DIR"; }; then
    echo "SKIP: the build tree is not reachable by uid 65534, the user this test runs the program as"
    exit 77
  fi
  chown 65534:65534 "$work"
fi
in_work() { "${as_user[@]}" mkdir -p "$@"; }
in_work "$work/home" "$work/run" "$work/cwd"
chmod 700 "$work/run"

mkdir "$work/bin"
cp "$program" "$work/bin/quorvel"
chmod 555 "$work/bin"

# A user's environment, no more: fresh home, no XDG folders set but the
# runtime folder, where the simulated board lives; the test's lock folder.
user_env=(env -i "HOME=$work/home" "XDG_RUNTIME_DIR=$work/run" "PATH=/usr/bin:/bin"
          QT_QPA_PLATFORM=offscreen QUORVEL_SMOKE_RUN=1
          ${QUORVEL_LOCK_DIR:+"QUORVEL_LOCK_DIR=$QUORVEL_LOCK_DIR"})
"${as_user[@]}" "${user_env[@]}" "$simulator" --port COM3 </dev/null >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 50); do [[ -S "$work/run/quorvel/COM3" ]] && break; sleep 0.1; done
[[ -S "$work/run/quorvel/COM3" ]] || fail "the simulator did not start: $(cat "$work/sim.log")"

run() {
  (cd "$work/cwd" && "${as_user[@]}" "${user_env[@]}" "$work/bin/quorvel" "$@") >"$work/out" 2>&1 ||
    fail "quorvel $* ended with $?: $(cat "$work/out")"
  grep -q '^smoke run: window shown, board open on COM3' "$work/out" ||
    fail "quorvel $* printed: $(cat "$work/out")"
}

# Everything the user's files are, as paths under the work folder, with the
# folders' modes.
files() {
  (cd "$work" && find home cwd bin -mindepth 1 \( -type d -printf '%p/ %m\n' \) -o -printf '%p\n' | sort)
}

run
expected="bin/quorvel
home/.config/ 700
home/.config/quorvel/ 700
home/.config/quorvel/MV4613.ini
home/.config/quorvel/password.key
home/.local/ 700
home/.local/share/ 700
home/.local/share/quorvel/ 700
home/.local/share/quorvel/SCHEDULE.mdb
home/.local/share/quorvel/node-address"
# node-address: the MAC text kept where no interface gives one, as in the
# test's namespace.
actual=$(files)
[[ $actual == "$expected" ]] || fail "files after an installed run:
$actual
expected:
$expected"
grep -q '^\[GAE\]' "$work/home/.config/quorvel/MV4613.ini" || fail "no login in the settings file"

# The options override both rules; their folders are made private.
run --config "$work/cwd/etc/board.ini" --data-dir "$work/cwd/var"
[[ -f "$work/cwd/etc/board.ini" && -f "$work/cwd/var/SCHEDULE.mdb" ]] ||
  fail "options ignored: $(files)"
[[ $(stat -c %a "$work/cwd/var") == 700 ]] || fail "data folder mode $(stat -c %a "$work/cwd/var")"
echo "PASS"
