#!/usr/bin/env bash
# The idle cost of the web server while clients hold requests it cannot read
# on: a chunked PUT whose chunk line (2; and 70,000 bytes of extension) is
# longer than a connection's memory. Runs quorvel --headless over the
# simulator in a private network namespace, first idle, then with 60 such
# connections opened and held, SECONDS each (30 unless given: the idle
# time-out), and prints the CPU time the program used in each phase.
#   scripts/bench-web-stuck.sh [SECONDS]
# QUORVEL_BENCH_BUILD names a built tree to use as it is (default: build/,
# built first).
set -euo pipefail
source "$(dirname "$0")/bench-web-common.sh" "$@"
seconds=${2:-30}

port=18081
write_settings "$port"
start_headless
sleep 2 # past the start's own work

cpu_ticks() {
  local stat
  stat=$(cat "/proc/$program/stat")
  stat=${stat##*) }
  read -r _ _ _ _ _ _ _ _ _ _ _ utime stime _ <<<"$stat"
  echo $((utime + stime))
}
hz=$(getconf CLK_TCK)
report() {  # phase, ticks, extra
  awk -v n="$1" -v t="$2" -v hz="$hz" -v s="$seconds" -v x="$3" \
    'BEGIN { printf "%-22s %8.2f s %8.2f %%  %s\n", n, t / hz, 100 * t / hz / s, x }'
}

printf '%-22s %10s %10s\n' phase "CPU time" "of a core"
before=$(cpu_ticks)
sleep "$seconds"
report idle $(($(cpu_ticks) - before)) ""

before=$(cpu_ticks)
closed=$(python3 - "$port" "$seconds" <<'PY'
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
request = (b"PUT /api/v1/outputs HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           b"Transfer-Encoding: chunked\r\n\r\n2;" + b"e" * 70000)
held = []
for _ in range(60):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    held.append(s)
time.sleep(seconds)
closed = 0
for s in held:
    try:
        closed += s.recv(4096, socket.MSG_DONTWAIT) == b""
    except ConnectionError:
        closed += 1
    except BlockingIOError:
        pass
    s.close()
print(closed)
PY
)
report "60 stuck connections" $(($(cpu_ticks) - before)) "($closed of them closed by the server)"
