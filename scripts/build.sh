#!/usr/bin/env bash
# Installs what is missing, then configures and builds build/: the release
# tree that run.sh, package.sh, screenshot.sh and the benchmarks share. It is
# configured one way only (release, no tests, installed under /usr, Debian's
# hardening flags), so that none of them rebuilds what another built. Builds
# the targets named, or everything.
#
#   bash scripts/build.sh [TARGET...]
#
# QUORVEL_BUILD_TREE names another folder for the tree (same options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_BUILD_TREE:-$root/build}

# On standard error: the callers that hide the build's lines still say what
# they install.
bash "$root/scripts/install-deps.sh" >&2

# The package's prefix: the systemd unit names /usr/bin/quorvel, and a copy in
# /usr/bin counts as installed even when run by root. A copy run from the tree
# is not in that folder, so it keeps its files beside itself as before.
# dpkg-buildflags maps the source folder to "." from the current folder. Its
# -g is left out (the package is stripped, and debug info slows every build),
# and so is its -O2, which the release build's -O3 overrides anyway.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
