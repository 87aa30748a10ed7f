# Shared by the shell tests that start programs; source it with a name for
# the work folder:  source "$(dirname "$0")/processes.sh" qvname
# It sets work (a fresh folder under /tmp) and pids (programs that are ended,
# and waited for, when the script exits; the folder goes too). A script that
# defines cleanup_first has it run before that. fail prints its reason and
# the files of fail_logs (names in work), then ends the script with 1.
work=$(mktemp -d "/tmp/$1-XXXXXX")
pids=()
fail_logs=()

cleanup() {
  if declare -F cleanup_first >/dev/null; then cleanup_first; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "${fail_logs[@]}"; do
    echo "--- $log"; cat "$work/$log" 2>/dev/null || true
  done
  exit 1
}

# Waits up to $1 tenths of a second for a command to succeed.
wait_for() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

# A real rsyslogd taking UDP datagrams on ADDRESS:PORT and writing each to
# LOG (a name in work) by the rsyslog template string TEMPLATE; skips the
# test (77) where rsyslogd is not installed. Returns once it listens.
#   start_rsyslog ADDRESS PORT TEMPLATE LOG
start_rsyslog() {
  local rsyslogd
  rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
  [[ -x $rsyslogd ]] || { echo "SKIP: rsyslogd is not installed"; exit 77; }
  mkdir -p "$work/rsyslog"
  cat >"$work/rsyslog.conf" <<EOF
global(workDirectory="$work/rsyslog")
module(load="imudp")
template(name="each" type="string" string="$3")
ruleset(name="taken") { action(type="omfile" file="$work/$4" template="each") }
input(type="imudp" address="$1" port="$2" ruleset="taken")
EOF
  "$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
  pids+=($!)
  wait_for 50 grep -q ":$(printf '%04X' "$2") " /proc/net/udp || fail "rsyslogd did not listen on $1:$2"
}

# Writes the program's settings to quorvel.ini in work: the board looked for
# in work/nodes and, given a PORT, syslog on, sent to 127.0.0.1:PORT (where
# start_rsyslog listens).
#   write_settings [SYSLOG_PORT]
write_settings() {
  {
    if (($# > 0)); then
      printf '[Syslog]\nsyslog_flag=1\nsyslog_IP=127.0.0.1\nsyslog_Port=%s\n' "$1"
    fi
    printf '[Board]\nDeviceDir=%s\n' "$work/nodes"
  } >"$work/quorvel.ini"
}
