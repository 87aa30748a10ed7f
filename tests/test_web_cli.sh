#!/usr/bin/env bash
# The web login from the command line, with no display and no running
# program: --web-token prints the token alone and stores only its hash,
# --web-token-revoke removes it, --set-web-password stores the Argon2id hash
# of the line on standard input and refuses a short one. Every other line of
# the settings file stays.
#   test_web_cli.sh QUORVEL QUORVEL_SIM
set -euo pipefail
program=$1
source "$(dirname "$0")/processes.sh" qvwebcli
fail_logs=(out err quorvel.ini)
ini=$work/quorvel.ini
printf '[Syslog]\nsyslog_flag=0\n; kept as it is\n' >"$ini"
cp "$ini" "$work/first.ini"

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --config "$ini" "$@" \
    >"$work/out" 2>"$work/err"
}
# Exit status of the run, without ending the script.
status() { local rc=0; run "$@" || rc=$?; echo "$rc"; }
one_line_error() { [[ ! -s $work/out && $(wc -l <"$work/err") == 1 ]]; }

run --web-token cron || fail "--web-token: exit $?"
[[ $(wc -l <"$work/out") == 1 && ! -s $work/err ]] || fail "--web-token printed more than the token"
token=$(<"$work/out")
[[ $token =~ ^qvt_[A-Za-z0-9_-]{43}$ ]] || fail "not a token: $token"
hash=$(printf '%s' "$token" | b2sum -l 256 | cut -d' ' -f1)
grep -qx "token.cron=$hash" "$ini" || fail "the settings file lacks the token's hash $hash"
! grep -qF "${token#qvt_}" "$ini" || fail "the settings file holds the token itself"
head -3 "$ini" | cmp -s - "$work/first.ini" || fail "the other lines of the settings file changed"

# A name in use, in any case, is refused and the stored hash stays; so is a
# name with a blank.
for name in cron CRON 'a b' ''; do
  [[ $(status --web-token "$name") == 1 ]] || fail "--web-token '$name' was not refused"
  one_line_error || fail "--web-token '$name': not one line on standard error"
done
grep -qx "token.cron=$hash" "$ini" || fail "a refused --web-token changed the stored hash"

run --web-token-revoke Cron || fail "--web-token-revoke: exit $?"
! grep -q '^token\.' "$ini" || fail "the token is still in the settings file"
[[ $(status --web-token-revoke cron) == 1 ]] || fail "revoking an unknown token did not exit 1"
one_line_error || fail "revoking an unknown token: not one line on standard error"

# A password from a pipe: its hash, never the password.
printf 'correct horse\n' | run --set-web-password || fail "--set-web-password: exit $?"
grep -q '^password_hash=\$argon2id\$v=19\$m=65536,t=2,p=1\$' "$ini" || fail "no Argon2id hash stored"
! grep -q 'correct horse' "$ini" || fail "the password itself is in the settings file"
stored=$(grep '^password_hash=' "$ini")
for refused in 'short' '' '1234567'; do
  rc=0
  printf '%s\n' "$refused" | run --set-web-password || rc=$?
  [[ $rc == 1 ]] || fail "--set-web-password took '$refused' (exit $rc)"
  one_line_error || fail "--set-web-password '$refused': not one line on standard error"
done
rc=0
run --set-web-password </dev/null || rc=$?
[[ $rc == 1 ]] || fail "--set-web-password with nothing on standard input: exit $rc"
[[ $(grep '^password_hash=' "$ini") == "$stored" ]] || fail "a refused password changed the stored hash"
head -3 "$ini" | cmp -s - "$work/first.ini" || fail "the other lines of the settings file changed"
# The file holds the hashes: one made by these options is the owner's alone,
# and one that exists keeps its mode.
fresh=$work/fresh/quorvel.ini
mkdir -p "$work/fresh"
(umask 022; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --config "$fresh" \
  --web-token cron >/dev/null 2>"$work/err") || fail "--web-token on a new file: exit $?"
[[ $(stat -c %a "$fresh") == 600 ]] || fail "--web-token made the settings file $(stat -c %a "$fresh")"
rm "$fresh"
(umask 022; printf 'correct horse\n' | env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" \
  --config "$fresh" --set-web-password >/dev/null 2>"$work/err") || fail "--set-web-password on a new file: exit $?"
[[ $(stat -c %a "$fresh") == 600 ]] || fail "--set-web-password made the settings file $(stat -c %a "$fresh")"
chmod 640 "$ini"
run --web-token kept-mode || fail "--web-token: exit $?"
[[ $(stat -c %a "$ini") == 640 ]] || fail "a rewrite changed the mode 640 to $(stat -c %a "$ini")"
echo "PASS"
