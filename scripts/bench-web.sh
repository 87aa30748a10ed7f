#!/usr/bin/env bash
# Builds the program and runs the web API benchmark inside a private network
# namespace, against the real program in --headless mode and the simulator:
# GET /api/v1/state latency and throughput, PUT /api/v1/outputs to the state
# event, and the cost of 200 open event streams.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BENCH_BUILD:-$root/build}
if [[ ${1:-} != --in-namespace ]]; then
  QUORVEL_BUILD_TREE=$build bash "$root/scripts/build.sh" quorvel quorvel-sim >/dev/null
  unshare=(unshare -n)
  [[ $(id -u) -ne 0 ]] && unshare=(unshare -r -n)
  exec "${unshare[@]}" bash "$root/scripts/in-namespace.sh" bash "$0" --in-namespace
fi

work=$(mktemp -d /tmp/qvwebbench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=18080
printf '[Board]\nDeviceDir=%s\n[HTTP]\nlisten=127.0.0.1:%s\n' "$work/nodes" "$port" >"$work/quorvel.ini"
"$build/tools/sim/quorvel-sim" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -S "$work/nodes/COM3" ]] && break; sleep 0.1; done
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
token=$("${run_env[@]}" "$build/app/quorvel" --config "$work/quorvel.ini" --web-token bench)
"${run_env[@]}" "$build/app/quorvel" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
  >"$work/headless.out" 2>"$work/headless.err" &
program=$!
pids+=("$program")
for _ in $(seq 100); do grep -q '^<6>Quorvel OK !!' "$work/headless.err" && break; sleep 0.1; done
for _ in $(seq 100); do curl -fsS -o /dev/null -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/api/v1/state" 2>/dev/null && break; sleep 0.1; done
node "$root/tools/webbench/webbench.mjs" "http://127.0.0.1:$port" "$token" "$program"
