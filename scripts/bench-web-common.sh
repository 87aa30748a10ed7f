# Shared by the web benchmarks; source it with the script's own arguments:
#   source "$(dirname "$0")/bench-web-common.sh" "$@"
# Outside the namespace it builds build/ (unless QUORVEL_BENCH_BUILD names a
# built tree to use as it is) and runs the calling script again inside a
# private network namespace, with --in-namespace before its arguments. Inside,
# it sets root, build, work (a fresh folder, gone at exit) and pids (ended at
# exit), and run_env; write_settings PORT writes a settings file whose web
# page listens on 127.0.0.1:PORT, and start_headless starts quorvel
# --headless with it over the simulator, setting program.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVEL_BENCH_BUILD:-$root/build}
if [[ ${1:-} != --in-namespace ]]; then
  [[ -n ${QUORVEL_BENCH_BUILD:-} ]] || bash "$root/scripts/build.sh" quorvel quorvel-sim >/dev/null
  unshare=(unshare -n)
  [[ $(id -u) -ne 0 ]] && unshare=(unshare -r -n)
  exec "${unshare[@]}" bash "$root/scripts/in-namespace.sh" bash "$0" --in-namespace "$@"
fi

work=$(mktemp -d /tmp/qvwebbench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")

write_settings() {
  printf '[Board]\nDeviceDir=%s\n[HTTP]\nlisten=127.0.0.1:%s\n' "$work/nodes" "$1" >"$work/quorvel.ini"
}

start_headless() {
  "$build/tools/sim/quorvel-sim" --dir "$work/nodes" --port COM3 </dev/null >"$work/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [[ -S "$work/nodes/COM3" ]] && break; sleep 0.1; done
  "${run_env[@]}" "$build/app/quorvel" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
    >"$work/headless.out" 2>"$work/headless.err" &
  program=$!
  pids+=("$program")
  for _ in $(seq 100); do grep -q '^<6>Quorvel OK !!' "$work/headless.err" && break; sleep 0.1; done
}
