#!/usr/bin/env bash
# Builds and runs the schedule pass benchmark: executor passes over schedule
# files of 100, 1,000, 10,000 and 100,000 waiting records (or the sizes
# given), against the same writes made one commit per row. Targets at 10,000
# records: a pass under 100 ms and at least 20 times faster than one commit
# per row; a pass with nothing due under 0.1 ms, a new executor's first pass
# under 25 ms and a pass after another program changed one record under 5 ms.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" quorvel-bench-schedule >/dev/null
"$root/build/tools/quorvel-bench-schedule" "$@"
