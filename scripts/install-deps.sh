#!/usr/bin/env bash
# Installs the Debian packages that building (and, with --test, testing; with
# --fuzz, the libFuzzer run; with --package, the Debian package) needs,
# skipping those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(g++ cmake make pkg-config qt6-base-dev qt6-svg-dev libqt6svg6
          libsodium-dev libsqlite3-dev libmodbus-dev libmosquitto-dev libmicrohttpd-dev libxcb1-dev libgl-dev)
case "${1:-}" in
  --test) packages+=(iproute2 util-linux xvfb xauth rsyslog desktop-file-utils appstream mandoc
                    mosquitto mosquitto-clients openssl curl python3) ;;
  --package) packages+=(dpkg-dev file lintian desktop-file-utils appstream mandoc) ;;
  --fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
