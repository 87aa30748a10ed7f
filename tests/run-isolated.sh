#!/usr/bin/env bash
# Runs one test inside a private network namespace, with a board lock folder
# of its own. CTest starts every test through this script.
#   run-isolated.sh LOCK_ROOT NAME COMMAND [ARGUMENTS...]
# A namespace whose only interface up is the loopback, with broadcasts to
# 255.255.255.255 routed onto it (scripts/test.sh runs the whole suite in
# one), is used as it is. Anywhere else the script runs itself again in a
# fresh namespace (unshare -n as root, unshare -rn otherwise) and sets it up
# as scripts/in-namespace.sh does; a test never runs where what it sends
# could leave the machine.
set -euo pipefail

# The loopback alone is up, and carries the broadcasts and the default route.
isolated() {
  local up
  up=$(ip -o link show up | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }') || return 1
  [[ $up == lo ]] &&
    ip route show table local type broadcast 255.255.255.255 | grep -q ' dev lo ' &&
    ip route show default | grep -q '^default dev lo '
}

if [[ ${1-} == --set-up ]]; then
  shift
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo
  ip route add default dev lo
  isolated || { echo "run-isolated.sh: the new network namespace is not isolated" >&2; exit 1; }
elif ! isolated; then
  if [[ $(id -u) -eq 0 ]]; then
    exec unshare -n bash "$0" --set-up "$@"
  fi
  exec unshare -r -n bash "$0" --set-up "$@"
fi

# The board lock files of the programs the test starts stay out of the
# system's lock folders (/run/quorvel, the user's runtime folder). Mode 1777:
# a test may run a program as another user.
lock_dir=$1/$2
shift 2
mkdir -p "$lock_dir"
chmod 1777 "$lock_dir"
# Each board node of a temporary folder leaves a file of its own: those of
# earlier runs that no program holds go.
for file in "$lock_dir"/quorvel-*.lock; do
  [[ -e $file ]] && { flock -n "$file" rm -f "$file" || true; }
done
export QUORVEL_LOCK_DIR=$lock_dir
# The runtime folder is the test's own too: a window the test starts finds
# no window of the user's (nor of another test) through its socket there,
# and the default device folder is the test's.
mkdir -p "$lock_dir/runtime"
chmod 700 "$lock_dir/runtime"
export XDG_RUNTIME_DIR=$lock_dir/runtime
# Qt programs the test starts use no display unless the test says so.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
exec "$@"
