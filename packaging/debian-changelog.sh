#!/bin/sh
# Writes CHANGELOG.md (Keep a Changelog form) to standard output as a Debian
# changelog: one entry for each released version, in the file's order (newest
# first); the Unreleased section is left out.
#
#   debian-changelog.sh CHANGELOG.md PACKAGE "NAME <MAIL>"
set -eu
LC_ALL=C awk -v package="$2" -v maintainer="$3" '
function finish() {
    if (version != "") {
        command = "LC_ALL=C date -u -d " day " \"+%a, %d %b %Y 00:00:00 +0000\""
        if ((command | getline stamp) <= 0 || close(command) != 0) {
            print "bad date " day " of version " version > "/dev/stderr"
            failed = 1
            exit 1
        }
        printf "\n -- %s  %s\n\n", maintainer, stamp
    }
    version = ""
}
/^## \[/ {
    finish()
    if ($2 == "[Unreleased]")
        next
    if ($3 != "-" || $4 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        print "cannot read the heading: " $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    version = substr($2, 2, length($2) - 2)
    day = $4
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    next
}
version == "" || /^[[:space:]]*$/ { next }
/^### / { sub(/^### /, ""); printf "  %s:\n", $0; next }
/^- / { sub(/^- /, ""); printf "  * %s\n", $0; next }
{ sub(/^[[:space:]]*/, ""); printf "    %s\n", $0 }
END {
    if (!failed)
        finish()
    exit failed
}
' "$1"
