#!/usr/bin/env bash
# Runs a command inside a fresh network namespace whose only interface is the
# loopback, with broadcasts to 255.255.255.255 routed onto it.
set -euo pipefail
ip link set lo up
ip route add broadcast 255.255.255.255 dev lo
ip route add default dev lo
export QT_QPA_PLATFORM=offscreen
exec "$@"
