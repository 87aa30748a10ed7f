#!/usr/bin/env bash
# Builds the Debian packages in build/, the release tree that scripts/build.sh
# configures (installed under /usr, Debian's hardening flags):
#   quorvel     the window, the service and the simulator;
#   quorvelctl  the command-line client alone, without Qt's GUI.
# Checks them with lintian, and fails when lintian reports an error or when
# cpack makes any other package (an install() rule without a component).
#
# With --try-install it then tries them on this machine (as root or with
# sudo), and removes them again:
#   - quorvelctl, alone, pulls in none of Qt's GUI: not by its Depends, nor by
#     what those depend on, nor in apt-get's simulation;
#   - both install, and `quorvel --version` and `quorvelctl --version` answer;
#   - installing enables nothing; the unit, enabled as `systemctl enable`
#     does it, leaves no link in /etc/systemd/system/multi-user.target.wants
#     and no deb-systemd-helper state behind once the packages are purged,
#     nor after an upgrade (which records the link), a removal and a purge.
#
#   bash scripts/package.sh [--try-install]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

try_install=false
case "${1:-}" in
  "") ;;
  --try-install) try_install=true ;;
  *) echo "usage: bash scripts/package.sh [--try-install]" >&2; exit 2 ;;
esac

bash "$root/scripts/install-deps.sh" --package
bash "$root/scripts/build.sh"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
made=$(find "$build" -maxdepth 1 -name '*.deb' -printf '%f\n' | sed 's/_.*//' | sort | tr '\n' ' ')
if [[ "$made" != "quorvel quorvelctl " ]]; then
  echo "cpack made the packages: ${made:-none}; expected quorvel and quorvelctl" >&2
  echo "(every install() rule names the component quorvel or quorvelctl)" >&2
  exit 1
fi
debs=("$build"/quorvel_*.deb "$build"/quorvelctl_*.deb)
window_deb=${debs[0]}
client_deb=${debs[1]}
for deb in "${debs[@]}"; do
  echo "Package: $deb ($(stat -c %s "$deb") bytes, $(du -h "$deb" | cut -f1))"
  echo "  Depends: $(dpkg-deb -f "$deb" Depends)"
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [[ -z "$recommends" ]] || echo "  Recommends: $recommends"
done

echo "lintian:"
lintian_out=$(lintian "${debs[@]}") || true
if [[ -n "$lintian_out" ]]; then
  printf '%s\n' "$lintian_out"
else
  echo "(no tags)"
fi
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi

$try_install || exit 0

fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "$@"; }
# Present in any state but "not-installed" (also removed, with its state left).
known() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }

# What the client must never bring: Qt's GUI libraries and platform plugins.
gui_packages=(libqt6gui6 libqt6widgets6 libqt6svg6 qt6-qpa-plugins)
wants=/etc/systemd/system/multi-user.target.wants
link=$wants/quorvel.service
state=/var/lib/systemd/deb-systemd-helper-enabled

for package in quorvel quorvelctl; do
  ! known "$package" || fail "$package is installed here already: --try-install would purge it (apt-get purge $package)"
done
[[ ! -e $link && ! -L $link ]] || fail "$link is there already"

# The packages that a package's Depends bring, followed to the end
# (installed or not), one a line.
closure() {
  local depends names
  depends=$(dpkg-deb -f "$1" Depends)
  names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | sed 's/:any//; s/[[:space:]]//g' | grep . | sort -u)
  # shellcheck disable=SC2086
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $names | grep -v '^ ' | tr -d '<>' | sort -u
}
echo "quorvelctl alone:"
client_depends=$(dpkg-deb -f "$client_deb" Depends)
for package in "${gui_packages[@]}"; do
  ! grep -qw -- "$package" <<<"$client_depends" || fail "quorvelctl depends on $package: $client_depends"
done
client_closure=$(closure "$client_deb")
window_closure=$(closure "$window_deb")
for package in "${gui_packages[@]}"; do
  ! grep -qx -- "$package" <<<"$client_closure" || fail "quorvelctl pulls in $package through its dependencies"
  # The same look at the window finds them: the look itself works.
  grep -qx -- "$package" <<<"$window_closure" || fail "quorvel would not pull in $package"
done
echo "  its dependencies bring $(wc -l <<<"$client_closure") packages, none of: ${gui_packages[*]}"
simulation=$(apt_get install -s "$client_deb") || fail "apt-get cannot install quorvelctl: $simulation"
brought=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' <<<"$simulation" | tr '\n' ' ')
echo "  apt-get install -s: would install ${brought:-nothing}"
for package in "${gui_packages[@]}"; do
  [[ " $brought " != *" $package "* ]] || fail "apt-get would install $package with quorvelctl"
done

# The postinst makes the lock folder; one made here goes again (when empty).
lock_folder_was_there=false
[[ -d /run/quorvel ]] && lock_folder_was_there=true
cleanup() {
  local status=$?
  for package in quorvel quorvelctl; do
    if known "$package"; then apt_get purge -y -qq "$package" >/dev/null 2>&1 || true; fi
  done
  $lock_folder_was_there || "${sudo[@]}" rmdir /run/quorvel 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT

apt_get install -y -qq "$window_deb" "$client_deb" >/dev/null
version=$(dpkg-deb -f "$window_deb" Version)
# --version needs no display; without one, a program that tried to open its
# window would stop at once instead of running on.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20)
for program in quorvel quorvelctl; do
  out=$("${no_display[@]}" "/usr/bin/$program" --version 2>&1) || fail "$program --version: exit status $?: $out"
  [[ "$out" == "$program $version" ]] || fail "$program --version printed: $out"
  echo "$out"
done
owner=$(dpkg-query -S /usr/bin/quorvelctl | cut -d: -f1)
[[ "$owner" == quorvelctl ]] || fail "/usr/bin/quorvelctl belongs to $owner"
client_files=$(dpkg-query -L quorvelctl | grep -v '/$' | while read -r f; do [[ -d $f ]] || echo "$f"; done | sort | tr '\n' ' ')
[[ "$client_files" == "/usr/bin/quorvelctl /usr/share/doc/quorvelctl/changelog.gz /usr/share/doc/quorvelctl/copyright /usr/share/man/man1/quorvelctl.1.gz " ]] ||
  fail "quorvelctl holds: $client_files"
[[ -d /run/quorvel && $(stat -c '%a %U %G' /run/quorvel) == "1770 root plugdev" ]] ||
  fail "the postinst did not make /run/quorvel (1770 root plugdev): $(stat -c '%a %U %G' /run/quorvel 2>&1)"
# Installing enables nothing.
[[ ! -e $link && ! -L $link ]] || fail "installing enabled the unit"

leftovers() {
  [[ ! -e $link && ! -L $link ]] || fail "$1 left $link"
  local left
  left=$(find "$state" -name 'quorvel.service*' 2>/dev/null)
  [[ -z $left ]] || fail "$1 left deb-systemd-helper state: $left"
}

# Enabled as an administrator does it: systemctl works on the files without
# a running systemd; where it cannot, the link is made as it makes it.
enable_unit() {
  if ! "${sudo[@]}" systemctl --no-reload enable quorvel.service >/dev/null 2>&1; then
    "${sudo[@]}" mkdir -p "$wants"
    "${sudo[@]}" ln -s /lib/systemd/system/quorvel.service "$link"
  fi
  [[ -L $link ]] || fail "the unit could not be enabled"
}

enable_unit
apt_get purge -y -qq quorvel quorvelctl >/dev/null
leftovers "purging the package with the unit enabled"
echo "enabled, purged: no link, no state"

# Enabled, then upgraded (installed again): the postinst keeps the link and
# deb-systemd-helper records it. Removing keeps the administrator's link;
# purging takes it and the record.
apt_get install -y -qq "$window_deb" >/dev/null
enable_unit
apt_get install -y -qq --reinstall "$window_deb" >/dev/null
[[ -L $link ]] || fail "the upgrade dropped the link of the enabled unit"
[[ -e $state/multi-user.target.wants/quorvel.service ]] ||
  fail "the upgrade did not record the enabled unit in $state"
apt_get remove -y -qq quorvel >/dev/null
[[ -L $link ]] || fail "removing (not purging) the package dropped the administrator's link"
apt_get purge -y -qq quorvel >/dev/null
leftovers "removing and then purging the package with the unit enabled"
echo "enabled, upgraded, removed, purged: no link, no state"
echo "try-install OK"
