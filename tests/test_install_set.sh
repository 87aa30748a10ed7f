#!/usr/bin/env bash
# Installs the build into a staging folder and checks what an installed copy
# holds: the three programs and nothing else in bin/, a valid desktop file and
# AppStream metainfo, man pages without lint warnings, the icon, the udev rule,
# and a program that tells its version.
#
#   test_install_set.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build=$1
version=$2

for tool in desktop-file-validate appstreamcli mandoc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (bash scripts/install-deps.sh --test)"
    exit 77
  fi
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage" >/dev/null

programs=$(cd "$stage/bin" && ls -A | sort | tr '\n' ' ')
[[ "$programs" == "quorvel quorvel-sim quorvelctl " ]] || fail "bin/ holds: $programs"

share="$stage/share"
desktop-file-validate "$share/applications/quorvel.desktop" || fail "desktop file"
appstreamcli validate --no-net "$share/metainfo/org.quorvel.Quorvel.metainfo.xml" >/dev/null ||
  fail "metainfo: $(appstreamcli validate --no-net "$share/metainfo/org.quorvel.Quorvel.metainfo.xml")"
for page in quorvel quorvelctl quorvel-sim; do
  file="$share/man/man1/$page.1.gz"
  [[ -f "$file" ]] || fail "no man page $page(1)"
  lint=$(mandoc -T lint -W warning "$file" 2>&1) || true
  [[ -z "$lint" ]] || fail "man page $page(1): $lint"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/quorvel.svg" || fail "no icon"
grep -q 'quorvel/COM1' "$stage/lib/udev/rules.d/70-quorvel.rules" || fail "no udev rule"
unit="$stage/lib/systemd/system/quorvel.service"
grep -q -- '--headless' "$unit" || fail "no service unit"
# The hardware address is read over netlink: without it the MAC text would be
# a fallback instead of the host's.
families=$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")
for family in AF_UNIX AF_INET AF_NETLINK; do
  [[ " $families " == *" $family "* ]] || fail "the unit does not allow $family: $families"
done
# The unit may write the folder of the lock files that tmpfiles.d makes, as
# root's and the board group's only (sticky, so none replaces another's).
tmpfiles="$stage/lib/tmpfiles.d/quorvel.conf"
[[ -f "$tmpfiles" ]] || fail "no tmpfiles.d entry"
read -r kind folder mode owner group _ < <(grep -v '^#' "$tmpfiles" | grep .) || fail "empty tmpfiles.d entry"
[[ "$kind $mode $owner" == "d 1770 root" ]] || fail "lock folder entry: $kind $folder $mode $owner $group"
getent group "$group" >/dev/null || fail "the lock folder's group $group does not exist"
grep -qx "ReadWritePaths=-$folder" "$unit" || fail "the unit cannot write the lock folder $folder"
if command -v systemd-analyze >/dev/null; then
  # The staged unit names the program by its installed path: check it
  # against the staged copy.
  sed "s|^ExecStart=[^ ]*/quorvel |ExecStart=$stage/bin/quorvel |" "$unit" >"$stage/quorvel.service"
  verify=$(systemd-analyze verify --man=no "$stage/quorvel.service" 2>&1) || true
  [[ -z "$verify" ]] || fail "service unit: $verify"
fi

# --version needs no display; without one, a program that tried to open its
# window would stop at once instead of running on.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$stage/bin/quorvel" --version 2>&1) ||
  fail "quorvel --version: exit status $?: $out"
[[ "$out" == "quorvel $version" ]] || fail "quorvel --version printed: $out"
echo "install set OK"
