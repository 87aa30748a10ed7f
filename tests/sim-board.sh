# Shared by the shell tests that drive the real simulator on COM3 of
# $work/nodes; source it after processes.sh. The simulator reads its commands
# from a pipe held open on descriptor 3 and writes to $work/sim.out.
#   start_sim / stop_sim     a simulator (a fresh board each time)
#   board_state              the outputs it holds: "Power1=1 Power2=0"
#   expect_board STATE WHAT [TENTHS]   waits up to TENTHS (5 s) for STATE
sims=0
start_sim() {
  sims=$((sims + 1))
  mkfifo "$work/sim$sims.in"
  "$simulator" --dir "$work/nodes" --port COM3 <"$work/sim$sims.in" >>"$work/sim.out" 2>&1 &
  sim=$!
  pids+=("$sim")
  exec 3>"$work/sim$sims.in"
  wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"
}
stop_sim() {
  echo quit >&3
  wait "$sim" || true
  exec 3>&-
}
board_state() {
  local before
  before=$(grep -c ' Input1=' "$work/sim.out" || true)
  echo state >&3
  new_line() { (($(grep -c ' Input1=' "$work/sim.out" || true) > before)); }
  wait_for 30 new_line || fail "the simulator did not answer state"
  grep ' Input1=' "$work/sim.out" | tail -n1 | cut -d' ' -f1,2
}
board_is() { [[ $(board_state) == "$1" ]]; }
expect_board() { wait_for "${3:-50}" board_is "$1" || fail "$2: the board holds $(board_state), not $1"; }
