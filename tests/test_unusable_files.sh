#!/usr/bin/env bash
# quorvel --headless given a settings file or a schedule database that is not
# a regular file, or a data folder that is a file: it ends at once with
# status 1 and a line that names the path and says why; nothing blocks on a
# named pipe.
#   test_unusable_files.sh QUORVEL
# Runs inside the test network namespace.
set -euo pipefail
program=$1
source "$(dirname "$0")/processes.sh" qvfiles

# name | what to make | --config | --data-dir | the path the line names
cases=(
  "named pipe as settings file|fifo:cfg.ini|cfg.ini|data|cfg.ini"
  "named pipe at SCHEDULE.mdb|fifo:data/SCHEDULE.mdb|ok.ini|data|data/SCHEDULE.mdb"
  "folder as settings file|dir:cfg.d|cfg.d|data|cfg.d"
  "data folder that is a file|file:plain|ok.ini|plain|plain"
  "settings file under a file|file:plain|plain/cfg.ini|data|plain/cfg.ini"
  "settings folder that cannot be made|none:|/proc/self/quorvel/cfg.ini|data|/proc/self/quorvel"
  "unreadable settings file|unreadable:cfg.ini|cfg.ini|data|cfg.ini"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name make config data named <<<"$row"
  dir="$work/${name// /-}"
  mkdir -p "$dir/data"
  kind=${make%%:*} target="$dir/${make#*:}"
  as=()
  case $kind in
    fifo) mkfifo "$target" ;;
    dir) mkdir -p "$target" ;;
    file) echo "not a folder" >"$target" ;;
    unreadable)
      echo "[Board]" >"$target"
      chmod 000 "$target"
      # root reads any file: the program runs as another user then.
      if [[ $(id -u) -eq 0 ]]; then
        chmod 755 "$work" "$dir"
        chmod 777 "$dir/data"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        if ! "${as[@]}" test -x "$program"; then
          echo "skipped: $name: another user cannot run $program here"
          continue
        fi
      fi
      ;;
  esac
  [[ $config == /* ]] || config="$dir/$config"
  [[ $named == /* ]] || named="$dir/$named"
  rc=0
  # Generous: only a hang exceeds it; a program that ignores TERM is killed.
  timeout -k 5 60 "${as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$dir/home" \
    "XDG_RUNTIME_DIR=$dir/run" "$program" --headless --config "$config" --data-dir "$dir/$data" \
    >"$dir/out" 2>"$dir/err" </dev/null || rc=$?
  [[ $rc != 124 && $rc != 137 ]] || fail "$name: the program hung"
  [[ $rc == 1 ]] || fail "$name: exit $rc: $(cat "$dir/err")"
  grep -qE "^<3>Cannot (use|create) $named" "$dir/err" || fail "$name: no line naming the path: $(cat "$dir/err")"
  grep -qF "No Device" "$dir/err" && fail "$name: ran on: $(cat "$dir/err")"
  echo "ok: $name: $(grep -F "$named" "$dir/err")"
done
echo "PASS"
