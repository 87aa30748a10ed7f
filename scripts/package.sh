#!/usr/bin/env bash
# Builds the Debian package in build-pkg/ (release build, installed under /usr,
# Debian's hardening flags) and checks it with lintian: fails only when lintian
# reports an error. With --try-install, then installs the package with apt-get,
# runs `quorvel --version` and removes the package again (as root or with sudo).
#
#   bash scripts/package.sh [--try-install]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-pkg"

try_install=false
case "${1:-}" in
  "") ;;
  --try-install) try_install=true ;;
  *) echo "usage: bash scripts/package.sh [--try-install]" >&2; exit 2 ;;
esac

bash "$root/scripts/install-deps.sh" --package

cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"

rm -f "$build"/quorvel_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/quorvel_*.deb)
deb=${debs[0]}
[[ -f "$deb" ]] || { echo "no package was made" >&2; exit 1; }
echo "Package: $deb ($(stat -c %s "$deb") bytes, $(du -h "$deb" | cut -f1))"

echo "lintian:"
lintian_out=$(lintian "$deb") || true
if [[ -n "$lintian_out" ]]; then
  printf '%s\n' "$lintian_out"
else
  echo "(no tags)"
fi
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi

if $try_install; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "$deb"
  # --version needs no display; without one, a program that tried to open its
  # window would stop at once instead of running on.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 /usr/bin/quorvel --version || status=$?
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y quorvel
  if [[ $status -ne 0 ]]; then
    echo "quorvel --version failed (exit status $status)" >&2
    exit 1
  fi
fi
