#!/usr/bin/env bash
# quorvel --headless on a real Mosquitto broker (password file, ACL, TLS
# listeners with certificates of throwaway CAs) over the real simulator:
# retained discovery and states, set commands, an input change, a refused
# login reported once, TLS accepted and refused, reconnection after the
# broker restarts, the last will, the clean exit, a flood of junk, and the
# window with the same link.
#   test_mqtt.sh QUORVEL QUORVEL_SIM
# Runs inside the test network namespace.
set -euo pipefail
program=$1
simulator=$2
source "$(dirname "$0")/processes.sh" qvmqtt
fail_logs=(headless.err sim.out broker.log)

mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[[ -x $mosquitto ]] && command -v mosquitto_sub >/dev/null && command -v openssl >/dev/null ||
  { echo "SKIP: mosquitto, mosquitto-clients or openssl is not installed"; exit 77; }

port=18830 tls_port=18831 foreign_port=18832
prefix=qv/test
cleanup_first() { exec 3>&- 2>/dev/null || true; }

# --- two throwaway CAs; the broker's certificate for 127.0.0.1 from each
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" \
    -keyout "$work/$1.key" -out "$work/$1.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/$1-server.key" -out "$work/$1-server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$work/san.ext"
  openssl x509 -req -in "$work/$1-server.csr" -CA "$work/$1.crt" -CAkey "$work/$1.key" \
    -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/$1-server.crt" 2>/dev/null
}
make_ca trusted
make_ca foreign

mosquitto_passwd -b -c "$work/passwd" quorvel s3cret
mosquitto_passwd -b "$work/passwd" tester t3st
cat >"$work/acl" <<EOF2
user quorvel
topic readwrite $prefix/#
topic readwrite qv/second/#
topic readwrite homeassistant/#
user tester
topic readwrite #
EOF2
cat >"$work/broker.conf" <<EOF2
user root
persistence false
allow_anonymous false
password_file $work/passwd
acl_file $work/acl
log_dest file $work/broker.log
log_type all
listener $port 127.0.0.1
listener $tls_port 127.0.0.1
certfile $work/trusted-server.crt
keyfile $work/trusted-server.key
listener $foreign_port 127.0.0.1
certfile $work/foreign-server.crt
keyfile $work/foreign-server.key
EOF2
start_broker() {
  "$mosquitto" -c "$work/broker.conf" >>"$work/broker.out" 2>&1 &
  broker=$!
  pids+=("$broker")
  wait_for 50 grep -q ":$(printf '%04X' $port) " /proc/net/tcp || fail "the broker did not listen"
}
stop_broker() { kill -"$1" "$broker"; wait "$broker" 2>/dev/null || true; }
start_broker

client=(-h 127.0.0.1 -p "$port" -u tester -P t3st)
# The retained payload of a topic, or nothing within a second.
retained() { mosquitto_sub "${client[@]}" -t "$1" -C 1 -W 1 2>/dev/null || true; }
is_retained() { [[ $(retained "$1") == "$2" ]]; }
publish() { mosquitto_pub "${client[@]}" -t "$prefix/$1" -m "$2"; }

mkfifo "$work/sim.in"
"$simulator" --dir "$work/nodes" --port COM3 <"$work/sim.in" >"$work/sim.out" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
wait_for 50 test -S "$work/nodes/COM3" || fail "the simulator did not start"

run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config")
# write_config KEY=VALUE...: section [MQTT] of the settings file.
write_config() {
  { printf '[Board]\nDeviceDir=%s\n[MQTT]\nenabled=1\nhost=127.0.0.1\nusername=quorvel\nprefix=%s\n' \
      "$work/nodes" "$prefix"
    printf '%s\n' "$@"; } >"$work/quorvel.ini"
}
start_headless() {
  "${run_env[@]}" "$program" --headless --config "$work/quorvel.ini" --data-dir "$work/data" \
    >/dev/null 2>"$work/headless.err" &
  headless=$!
  pids+=("$headless")
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/headless.err" || fail "headless did not open the board"
}
stop_headless() {
  kill -"$1" "$headless"
  wait "$headless" 2>/dev/null || true
}
count() { grep -c -- "$1" "$work/headless.err" || true; }
connected() { grep -q "^<6>MQTT connected to 127.0.0.1:$1\$" "$work/headless.err"; }
# at_least N PATTERN: the broker's log has N lines that match. The program
# waits a second or more before each new attempt, so when the broker has seen
# attempt N+1 the program has long taken in how attempt N ended.
at_least() { [[ $(grep -c -- "$2" "$work/broker.log" || true) -ge $1 ]]; }

# --- a wrong password: refused with the broker's reason, said once though retried
write_config "port=$port" "password=wrong"
start_headless
wait_for 100 at_least 3 "not authorised" || fail "the login was not retried"
[[ $(count 'MQTT connection to 127.0.0.1:18830 failed: Connection Refused: not authorised') == 1 ]] ||
  fail "refusal not reported exactly once"
[[ $(grep -c "not authorised" "$work/broker.log") -ge 2 ]] || fail "the login was not retried"
grep -q '^password=wrong$' "$work/quorvel.ini" && fail "the plain password was not sealed"
stop_headless TERM

# --- the right one: discovery and states, retained; names from the settings
write_config "port=$port" "password=s3cret" "[Outputs]" "name1=Kitchen pump"
start_headless
wait_for 50 connected $port || fail "no connection with the right password"
wait_for 30 is_retained "$prefix/power1" OFF || fail "power1 not published"
for topic in power2:OFF input1:OFF input2:OFF availability:online; do
  is_retained "$prefix/${topic%%:*}" "${topic#*:}" || fail "$topic not retained"
done
mosquitto_sub "${client[@]}" -t 'homeassistant/#' -v -W 1 >"$work/discovery" 2>/dev/null || true
for entity in switch/quorvel_.*_power1 switch/quorvel_.*_power2 \
              binary_sensor/quorvel_.*_input1 binary_sensor/quorvel_.*_input2; do
  grep -q "^homeassistant/$entity/config {.*\"unique_id\":\"quorvel_[0-9A-F]\{12\}_" "$work/discovery" ||
    fail "no discovery config for $entity: $(cat "$work/discovery")"
done
grep -q "\"command_topic\":\"$prefix/power1/set\".*\"device\":{" "$work/discovery" ||
  grep -q "\"device\":{.*\"command_topic\":\"$prefix/power1/set\"" "$work/discovery" ||
  fail "power1's config lacks its command topic or device"
grep -q "\"availability_topic\":\"$prefix/availability\"" "$work/discovery" || fail "no availability topic"
grep -q '^homeassistant/switch/quorvel_[0-9A-F_]*_power1/config {.*"name":"Kitchen pump"' "$work/discovery" ||
  fail "power1's config lacks its name: $(cat "$work/discovery")"
grep -q '^homeassistant/binary_sensor/quorvel_[0-9A-F_]*_input2/config {.*"name":"Input2"' "$work/discovery" ||
  fail "input2's config lacks its default name"
grep -q '^homeassistant/switch/quorvel_[0-9A-F_]*_power1/config {.*"default_entity_id":"switch\.quorvel_[0-9a-f_]*_power1"' \
  "$work/discovery" || fail "power1's config lacks its default entity id"
grep -q '"object_id"' "$work/discovery" && fail "a discovery config still has object_id"

# --- power1/set switches the board, and power1 follows
publish power1/set ON
wait_for 30 grep -q '^Power1=1' "$work/sim.out" || fail "power1/set ON did not switch Power1"
wait_for 30 is_retained "$prefix/power1" ON || fail "power1 did not turn ON"
is_retained "$prefix/power2" OFF || fail "power2 changed"

# --- an input change on the board reaches input1
echo "input 1 on" >&3
wait_for 30 is_retained "$prefix/input1" ON || fail "input1 did not turn ON"

# --- a lost board is unavailable, its last states kept; back when it is plugged in again
echo unplug >&3
wait_for 100 is_retained "$prefix/availability" offline || fail "a lost board was not published unavailable"
is_retained "$prefix/power1" ON || fail "a lost board's power1 was published as: $(retained "$prefix/power1")"
echo plug >&3
wait_for 150 is_retained "$prefix/availability" online || fail "the board plugged in again is not online"
wait_for 30 is_retained "$prefix/power1" ON || fail "power1 after the plug is not ON"

# --- a pulse of 2 s: power2 on, then off again by itself
publish power2/pulse 2
wait_for 30 grep -q '^Power2=1' "$work/sim.out" || fail "power2/pulse 2 did not switch Power2 on"
wait_for 30 is_retained "$prefix/power2" ON || fail "power2 did not turn ON for the pulse"
wait_for 100 grep -q '^Power2=0' "$work/sim.out" || fail "the pulse did not end"
wait_for 30 is_retained "$prefix/power2" OFF || fail "power2 did not turn OFF at the pulse's end"

# --- TOGGLE switches power1 the other way from what the board has, and back
power1_went() { [[ $(grep -c "^Power1=$1" "$work/sim.out") -gt $2 ]]; }
for want in 0:OFF 1:ON; do
  lines=$(grep -c "^Power1=${want%%:*}" "$work/sim.out" || true)
  publish power1/set TOGGLE
  wait_for 30 power1_went "${want%%:*}" "$lines" || fail "power1/set TOGGLE did not switch Power1 to ${want%%:*}"
  wait_for 30 is_retained "$prefix/power1" "${want#*:}" || fail "power1 did not follow TOGGLE to ${want#*:}"
done

# --- an ignored message is named by its topic and a short excerpt that
# cannot break the message list's line (newline, terminal control, length)
publish power1/set "$(printf 'TOGGLE\n\e[2J%040d' 0)"
ignored_line="messages on the set topics ignored, the last on $prefix/power1/set: \"TOGGLE??[2J000000000000000000000...\""
wait_for 50 grep -qF -- "$ignored_line" "$work/headless.err" || fail "the ignored message was not named: $(grep ignored "$work/headless.err" || true)"

# --- 10,000 junk messages on the set topics switch nothing; the program still answers
# (their line comes a minute after the one above)
switched_before=$(grep -c '^Power' "$work/sim.out" || true)
power2_ons=$(grep -c '^Power2=1' "$work/sim.out" || true)
awk 'BEGIN { split("on|off|1|0|ON |OFF\t|toggle|TRUE", junk, "|");
             for (i = 0; i < 5000; i++) print junk[i % 8 + 1] i }' >"$work/junk"
mosquitto_pub "${client[@]}" -t "$prefix/power1/set" -l <"$work/junk"
mosquitto_pub "${client[@]}" -t "$prefix/power2/set" -l <"$work/junk"
publish power2/set ON
power2_on_again() { [[ $(grep -c '^Power2=1' "$work/sim.out") -gt $power2_ons ]]; }
wait_for 50 power2_on_again || fail "a set command after the flood was not carried out"
[[ $(grep -c '^Power' "$work/sim.out") == $((switched_before + 1)) ]] || fail "junk switched an output"
[[ $(count 'MQTT: [0-9]* messages on the set topics ignored') == 1 ]] || fail "ignored messages not reported once"

# --- the broker goes and comes back: connected again, the states published again
stop_broker TERM
wait_for 50 grep -q 'MQTT connection to 127.0.0.1:18830 failed: ' "$work/headless.err" ||
  fail "the lost connection was not reported"
start_broker
reconnected() { [[ $(count "^<6>MQTT connected to 127.0.0.1:$port\$") == 2 ]]; }
wait_for 100 reconnected || fail "no reconnection"
wait_for 30 is_retained "$prefix/power1" ON || fail "power1 not published again"
is_retained "$prefix/availability" online || fail "not online again"

# --- killed: the broker's last will says offline
stop_headless KILL
wait_for 30 is_retained "$prefix/availability" offline || fail "no last will"

# A retained command, left on the broker while the program is away, is handed
# to it again at every connect: it must not be carried out.
power1_offs=$(grep -c '^Power1=0' "$work/sim.out" || true)
mosquitto_pub "${client[@]}" -r -t "$prefix/power1/set" -m OFF

# --- TLS: the throwaway CA accepted, a certificate of another CA refused; clean exit says offline
write_config "port=$tls_port" "password=s3cret" "tls=1" "cafile=$work/trusted.crt"
subscribed=$(grep -c -- "$prefix/power2/set (QoS" "$work/broker.log" || true)
start_headless
wait_for 50 connected $tls_port || fail "no TLS connection"
wait_for 30 is_retained "$prefix/availability" online || fail "not online over TLS"
# The program subscribes to power1/set, where the broker hands it the retained
# command, then to power2/set: a command there is carried out after the
# retained one would have been.
wait_for 50 at_least $((subscribed + 1)) "$prefix/power2/set (QoS" || fail "no subscription to power2/set"
publish power2/set OFF
wait_for 50 grep -q '^Power2=0' "$work/sim.out" || fail "power2/set OFF was not carried out"
power1_went 0 "$power1_offs" && fail "a retained set command was carried out"
mosquitto_pub "${client[@]}" -r -n -t "$prefix/power1/set"
log_lines=$(wc -l <"$work/broker.log")
stop_headless TERM
is_retained "$prefix/availability" offline || fail "the clean exit did not say offline"
tail -n +"$log_lines" "$work/broker.log" | grep -q 'Client quorvel-[0-9A-F]*-[0-9A-F]* disconnected\.$' ||
  fail "no clean disconnect"

write_config "port=$foreign_port" "password=s3cret" "tls=1" "cafile=$work/trusted.crt"
start_headless
wait_for 50 grep -q "MQTT connection to 127.0.0.1:$foreign_port failed: .*TLS" "$work/headless.err" ||
  fail "the foreign certificate was not refused"
# The broker logs each refused handshake with the client's alert, whether it
# logged the connection first or not.
wait_for 100 at_least 3 "alert unknown ca" || fail "the connection was not retried"
[[ $(count 'failed: ') == 1 ]] || fail "TLS failure not reported exactly once"
connected $foreign_port && fail "connected to a broker with a foreign certificate"
stop_headless TERM

# --- settings that keep MQTT off or that cannot connect, each named in its message
for key in prefix discovery; do
  write_config "port=$port" "password=s3cret"
  sed -i "s|^prefix=.*|prefix=$([[ $key == prefix ]] && echo 'qv/+/x' || echo "$prefix")|" "$work/quorvel.ini"
  [[ $key == discovery ]] && echo 'discovery=ha/#' >>"$work/quorvel.ini"
  start_headless
  wait_for 50 grep -q "MQTT stays off: key $key in section \[MQTT\] must not hold + or #" "$work/headless.err" ||
    fail "a wildcard in $key was not refused"
  connected $port && fail "connected with a wildcard in $key"
  stop_headless TERM
done
write_config "port=$port" "password=s3cret" "tls=1" "cafile=$work/missing-ca.crt"
start_headless
wait_for 50 grep -q "failed: .*CA file $work/missing-ca.crt cannot be read" "$work/headless.err" ||
  fail "a missing CA file was not named"
stop_headless TERM
# A broker that takes the connection and never answers.
if command -v python3 >/dev/null; then
  silent_port=18833
  python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(4)
held = []
while True: held.append(s.accept()[0])' "$silent_port" &
  pids+=($!)
  wait_for 50 grep -q ":$(printf '%04X' $silent_port) " /proc/net/tcp || fail "the silent listener did not listen"
  write_config "port=$silent_port" "password=s3cret"
  start_headless
  wait_for 200 grep -q "MQTT connection to 127.0.0.1:$silent_port failed: no CONNACK came from the broker within 10 s\$" \
    "$work/headless.err" || fail "a silent broker was not reported as such"
  stop_headless TERM
fi
# Messages end with their text, never with a newline of the library's.
grep -A1 'MQTT connection to' "$work/headless.err" | grep -q '^$' && fail "a message holds an empty line"

# The program kept its client id, made from the MAC text and the settings
# file, in every run above.
ids=$(grep -o 'New client connected from [^ ]* as quorvel-[^ ]*' "$work/broker.log" | awk '{print $NF}' | sort -u)
[[ $(wc -l <<<"$ids") == 1 ]] || fail "the client id changed between runs: $ids"

# --- the window has the same link: online while it runs, offline when it ends
write_config "port=$port" "password=s3cret"
env "HOME=$work/home" "XDG_CONFIG_HOME=$work/home/.config" QT_QPA_PLATFORM=offscreen \
  "$program" --config "$work/quorvel.ini" --data-dir "$work/data" >"$work/window.out" 2>&1 &
window=$!
pids+=("$window")
wait_for 100 is_retained "$prefix/availability" online || fail "the window did not connect"
kill -HUP "$window"
wait "$window" 2>/dev/null || true
is_retained "$prefix/availability" offline || fail "the window's end did not say offline"

# --- two programs on one host, each over a simulator of its own
mkfifo "$work/sim2.in"
"$simulator" --dir "$work/nodes2" --port COM3 <"$work/sim2.in" >"$work/sim2.out" 2>&1 &
pids+=($!)
exec 4>"$work/sim2.in"
wait_for 50 test -S "$work/nodes2/COM3" || fail "the second simulator did not start"
fail_logs+=(second.err sim2.out)
# start_second PREFIX: the second program, with its own settings and data.
start_second() {
  printf '[Board]\nDeviceDir=%s\n[MQTT]\nenabled=1\nhost=127.0.0.1\nport=%s\nusername=quorvel\npassword=s3cret\nprefix=%s\n' \
    "$work/nodes2" "$port" "$1" >"$work/second.ini"
  "${run_env[@]}" "$program" --headless --config "$work/second.ini" --data-dir "$work/data2" \
    >/dev/null 2>"$work/second.err" &
  second=$!
  pids+=("$second")
  wait_for 100 grep -q '^<6>Quorvel OK !!' "$work/second.err" || fail "the second program did not open its board"
}
stop_second() { kill -TERM "$second"; wait "$second" 2>/dev/null || true; }
held_said() { grep -c "MQTT prefix $prefix is in use by another program" "$work/second.err" || true; }
power1_lines() { grep -c '^Power1=' "$work/$1" || true; }
# power1_above FILE N: the simulator has printed more than N Power1 lines.
power1_above() { [[ $(power1_lines "$1") -gt $2 ]]; }
held_once() { [[ $(held_said) == 1 ]]; }

write_config "port=$port" "password=s3cret"
start_headless
wait_for 50 connected $port || fail "the first program did not connect"
wait_for 30 is_retained "$prefix/availability" online || fail "the first program is not online"
start_second "$prefix"
wait_for 100 held_once || fail "the second program did not say the prefix is held"
grep -q "key prefix in section \[MQTT\]" "$work/second.err" || fail "the held prefix message does not name the key"
publish power1/set OFF
wait_for 50 is_retained "$prefix/power1" OFF || fail "the first board did not switch off"
# Both boards' Power1 is off now: ON switches every board that carries it out.
first_before=$(power1_lines sim.out)
publish power1/set ON
wait_for 50 power1_above sim.out "$first_before" || fail "the first board did not switch"
wait_for 30 is_retained "$prefix/power1" ON || fail "the first program did not publish power1 ON"
is_retained "$prefix/availability" online || fail "the first program's availability changed"
[[ $(power1_lines sim2.out) == 0 ]] || fail "a set command switched the second board"
[[ $(held_said) == 1 ]] || fail "the held prefix was said more than once"
first_id=$(sed -n 's/.*(client \(quorvel-[0-9A-F-]*\)).*/\1/p' "$work/second.err" | head -n 1 || true)
[[ -n $first_id ]] || fail "the held prefix message does not name the owner"
stop_second

# With a prefix of its own, each program switches its own board.
start_second qv/second
wait_for 100 grep -q "^<6>MQTT connected to 127.0.0.1:$port\$" "$work/second.err" || fail "the second program did not connect"
wait_for 30 is_retained qv/second/availability online || fail "the second program is not online"
first_power2=$(grep -c '^Power2=' "$work/sim.out" || true)
mosquitto_pub "${client[@]}" -t qv/second/power2/set -m ON
wait_for 50 grep -q '^Power2=1' "$work/sim2.out" || fail "the second board did not switch"
wait_for 30 is_retained qv/second/power2 ON || fail "the second program did not publish power2 ON"
[[ $(grep -c '^Power2=' "$work/sim.out" || true) == "$first_power2" ]] || fail "the second prefix switched the first board"
# Published retained while the program is connected, a command arrives as
# a fresh message and is carried out.
first_before=$(power1_lines sim.out)
mosquitto_pub "${client[@]}" -r -t "$prefix/power1/set" -m OFF
wait_for 50 power1_above sim.out "$first_before" || fail "a retained command sent while connected was not carried out"
mosquitto_pub "${client[@]}" -r -n -t "$prefix/power1/set"
stop_second

# --- another client with the first program's id: each connect kicks the
# other; the program says so once and waits longer each time
( while :; do mosquitto_sub "${client[@]}" -i "$first_id" -t qv/kick -W 1 >/dev/null 2>&1 || true; done ) &
kicker=$!
pids+=("$kicker")
program_connects() { count "^<6>MQTT connected to 127.0.0.1:$port\$"; }
connects_before=$(program_connects)
connects_above() { [[ $(program_connects) -ge $1 ]]; }
wait_for 400 connects_above "$((connects_before + 3))" || fail "the program did not connect again after the kicks"
kill "$kicker" 2>/dev/null || true
wait "$kicker" 2>/dev/null || true
[[ $(count 'the broker closed it soon after accepting it') == 1 ]] || fail "the kick was not reported exactly once"
grep -q "another client may be using the client id $first_id" "$work/headless.err" || fail "the kick report does not name the client id"
stop_headless TERM
exec 4>&- 2>/dev/null || true

echo "PASS"
