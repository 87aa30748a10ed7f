#!/usr/bin/env bash
# Runs the tests whose code has threads of its own (the board watch, the board
# thread, the MQTT link, the Modbus transport) once under ThreadSanitizer:
# builds only what they need into build-tsan/ and runs them with CTest inside
# a private network namespace. Fails on any race report, also one from a
# program a test starts.
# Expects the dependencies that scripts/test.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
tests=(test_board_watch test_board_thread test_mqtt test_modbus_board test_modbus_controller test_web_api test_web_auth)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=ON \
  -DQUORVEL_SANITIZE=thread >/dev/null
# The Qt Test programs, and the programs test_mqtt starts.
cmake --build "$build" -j"$(nproc)" \
  --target test_board_watch test_board_thread test_modbus_board test_modbus_controller test_web_api test_web_auth quorvel quorvel-sim

# Every report goes to a file of its own, whichever process makes it. Qt and
# libmosquitto are not instrumented: what they do inside themselves is left
# to them (ignore_noninstrumented_modules). A test that starts a program
# forks while it has threads; the child only starts that program
# (die_after_fork=0).
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 ignore_noninstrumented_modules=1 \
die_after_fork=0 suppressions=$root/tests/tsan.supp"

if [[ $(id -u) -eq 0 ]]; then
  unshare_args=(-n)
else
  unshare_args=(-r -n)
fi
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
# Without address-space randomisation: ThreadSanitizer cannot map its shadow
# memory beside the wider randomisation of some kernels.
setarch "$(uname -m)" -R unshare "${unshare_args[@]}" bash "$root/scripts/in-namespace.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 600 -R "$pattern" || status=$?

if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/report*
  status=1
fi
exit "$status"
