#!/usr/bin/env bash
# Installs the Debian packages that building (and, with --test, testing; with
# --fuzz, the libFuzzer run; with --package, the Debian package) needs,
# skipping those already present. Uses sudo when not run as root. With --test
# it also installs the browser test's node packages (npm ci in tests/web),
# unless they are already in place for the current package-lock.json.
set -euo pipefail

packages=(g++ cmake make pkg-config dpkg-dev qt6-base-dev qt6-svg-dev libqt6svg6
          libsodium-dev libsqlite3-dev libmodbus-dev libmosquitto-dev libmicrohttpd-dev libnova-dev libxcb1-dev libgl-dev)
case "${1:-}" in
  --test) packages+=(iproute2 util-linux xvfb xauth rsyslog desktop-file-utils appstream mandoc
                    mosquitto mosquitto-clients openssl curl python3 chromium nodejs) ;;
  --package) packages+=(file lintian desktop-file-utils appstream mandoc) ;;
  --fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

# Debian's npm; a nodejs of another origin brings its own.
if [[ ${1:-} == --test ]] && ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's packages, exactly as locked; a stamp of the lock file
# they were installed from saves the network when nothing changed.
if [[ ${1:-} == --test ]]; then
  web=$(cd "$(dirname "$0")/../tests/web" && pwd)
  stamp=$web/node_modules/.installed-from-package-lock.json
  if ! cmp -s "$web/package-lock.json" "$stamp"; then
    echo "Installing the browser test's node packages (npm ci in $web)"
    # Offline, the rest of the suite still runs; the browser tests skip.
    if (cd "$web" && npm ci --no-audit --no-fund); then
      cp "$web/package-lock.json" "$stamp"
    else
      echo "npm ci failed: test_web_page and test_openapi will skip" >&2
    fi
  fi
fi
