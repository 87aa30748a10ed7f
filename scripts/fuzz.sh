#!/usr/bin/env bash
# Fuzzes the remote-control datagram handling and a tick's queue rule with
# libFuzzer (clang), under the address and undefined-behaviour sanitizers.
# Nothing is sent: the target works on datagrams in memory.
#   scripts/fuzz.sh [runs]        default: one million datagrams
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
runs="${1:-1000000}"

bash "$root/scripts/install-deps.sh" --fuzz
mkdir -p "$out/corpus"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" $(pkg-config --cflags Qt6Core) \
  "$root/tests/fuzz/remote_datagram_fuzz.cpp" "$root/net/RemoteQueue.cpp" "$root/net/RemoteRecords.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/remote_datagram_fuzz"

# The protocol's own texts as the starting corpus.
i=0
for seed in GETPOWER getpower setpower,001A2B3C4D5E,00 setpower,001A2B3C4D5E,01 \
            setpower,001A2B3C4D5E,10 setpower,001A2B3C4D5E,11 \
            001A2B3C4D5E,00000001,2,00000001,2,0046133C4D5E,admin, \
            34001A2B3C4D5E,00000010,2,00000010,2,0046133C4D5E,admin \
            001A2B3C4D5E,YWRtaW46NDA0OTYyMTM=,,,; do
  printf '%s' "$seed" >"$out/corpus/seed$((i++))"
done
# A tick's queue: datagrams joined by line feeds.
printf 'GETPOWER\nsetpower,001A2B3C4D5E,01\ngetpower\nsetpower,001A2B3C4D5E,10' \
  >"$out/corpus/seed$((i++))"

start=$(date +%s)
"$out/remote_datagram_fuzz" -runs="$runs" -max_len=65507 -len_control=200 \
  -print_final_stats=1 "$out/corpus" 2>&1 | tail -n 25
echo "fuzzing took $(( $(date +%s) - start )) s"
