#!/usr/bin/env bash
# Idle cost of the two modes side by side: the window (offscreen) and
# --headless, each over a simulated board of its own, running together for
# 60 s (or the seconds given) in a private network namespace. Prints the CPU
# time each used and its memory (peak and current resident set).
#   scripts/bench-idle.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build"

if [[ ${1:-} != --inside ]]; then
  bash "$root/scripts/build.sh" quorvel quorvel-sim >/dev/null
  # The program's remote-control service broadcasts: keep it in a private
  # network namespace.
  unshare_args=(-n); [[ $(id -u) -eq 0 ]] || unshare_args=(-r -n)
  exec unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
    bash "$0" --inside "$seconds"
fi
seconds=$2

work=$(mktemp -d /tmp/qvidle-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # name, then the program's options
  local name=$1; shift
  mkdir -p "$work/$name"
  printf '[Board]\nDeviceDir=%s\n' "$work/$name/nodes" >"$work/$name/quorvel.ini"
  "$build/tools/sim/quorvel-sim" --dir "$work/$name/nodes" --port COM3 </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [[ -S "$work/$name/nodes/COM3" ]] && break; sleep 0.1; done
  HOME="$work/$name" "$build/app/quorvel" "$@" --config "$work/$name/quorvel.ini" \
    --data-dir "$work/$name" >"$work/$name/out" 2>&1 &
  pids+=($!)
  eval "${name}_pid=$!"
}
start window
start headless --headless

sleep "$seconds"
ticks=$(getconf CLK_TCK)
report() {  # name pid
  local stat utime stime
  stat=$(cat "/proc/$2/stat")
  stat=${stat##*) }
  read -r _ _ _ _ _ _ _ _ _ _ _ utime stime _ <<<"$stat"
  local hwm rss
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$2/status")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$2/status")
  awk -v n="$1" -v t=$((utime + stime)) -v hz="$ticks" -v s="$seconds" -v hwm="$hwm" -v rss="$rss" \
    'BEGIN { printf "%-9s %8.2f s %8.3f %% %10.1f MB %10.1f MB\n", n, t / hz, 100 * t / hz / s, hwm / 1024, rss / 1024 }'
}
printf '%-9s %10s %10s %13s %13s\n' mode "CPU time" "of a core" "peak memory" "memory now"
report window "$window_pid"
report headless "$headless_pid"
