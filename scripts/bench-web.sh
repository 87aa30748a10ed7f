#!/usr/bin/env bash
# Builds the program and runs the web API benchmark inside a private network
# namespace, against the real program in --headless mode and the simulator:
# GET /api/v1/state latency and throughput, PUT /api/v1/outputs to the state
# event, and the cost of 200 open event streams.
set -euo pipefail
source "$(dirname "$0")/bench-web-common.sh" "$@"

port=18080
write_settings "$port"
token=$("${run_env[@]}" "$build/app/quorvel" --config "$work/quorvel.ini" --web-token bench)
start_headless
for _ in $(seq 100); do curl -fsS -o /dev/null -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/api/v1/state" 2>/dev/null && break; sleep 0.1; done
node "$root/tools/webbench/webbench.mjs" "http://127.0.0.1:$port" "$token" "$program"
