#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The release as Debian would take it: two checkouts in folders of different
# names, built as the README says a few seconds apart, give the same program
# and the same package; lintian finds nothing in the package; hardening-check
# finds its program hardened.
# Usage: release.sh SOURCE_DIR
# needs: git git lintian lintian hardening-check devscripts
# needs: dpkg-shlibdeps dpkg-dev dpkg-parsechangelog dpkg-dev file file
set -euo pipefail
source=$1
. "$(dirname "$0")/common.sh"
needs_met
git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    skip "needs a git checkout (git clone), to know which files are the source"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$@"; exit 1; }

# The files of the checkout as they are now, committed or not.
checkout() {
    mkdir -p "$1"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        tar -C "$source" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$1" -xf -
}
# The default compiler, as the package is built, and only what is compared:
# the program and the package.
build() {
    (cd "$1" && env -u CXX -u CC sh -c \
        'cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build && (cd build && cpack -G DEB)') \
        >"$1.log" 2>&1 || fail "build in $1 failed:" $'\n'"$(tail -n 30 "$1.log")"
}
one=$tmp/proc_tree
two=$tmp/another-checkout-of-it
checkout "$one"
checkout "$two"
export SOURCE_DATE_EPOCH=1766361600 CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
build "$one" &
sleep 3
build "$two" &
wait -n && wait -n || exit 1

cmp "$one/build/proc_tree" "$two/build/proc_tree" || fail "the two builds of proc_tree differ"
debs=("$one"/build/proc-tree_*.deb)
deb=${debs[0]}
cmp "$deb" "$two/build/${deb##*/}" || fail "the two packages differ"

# As root lintian warns that it should not be; that is not a finding.
report=$(lintian --pedantic -E -I "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[[ -z $report ]] || fail "lintian:" $'\n'"$report"

dpkg-deb -x "$deb" "$tmp/root"
# The control-flow check cannot apply: the C start files carry no IBT/SHSTK
# marking, so the linker drops it from any program linked with them.  Stack
# clash protection shows as "unknown", which passes: no function has a frame
# large enough to need a probe.
hardening-check --nocfprotection "$tmp/root/usr/bin/proc_tree" "$tmp/root/usr/bin/proc_tree_check" \
    "$tmp/root/usr/libexec/proc_tree/shut_in"
