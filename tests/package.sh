#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# cpack -G DEB makes a package with the program, its gzipped pages, the
# licence and the changelog under /usr, stamped with the last commit's time.
# Without the tools that find its Depends, cpack stops and makes none.
# Usage: package.sh BUILD_DIR SOURCE_DIR SANITIZERS (empty for a plain build)
# cpack finds the libraries a program needs with dpkg-shlibdeps and file.
# needs: dpkg-shlibdeps dpkg-dev dpkg-parsechangelog dpkg-dev file file
set -euo pipefail
build=$1 source=$2 sanitizers=${3:-}
. "$(dirname "$0")/common.sh"
needs_met
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "$@"; exit 1; }

env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/log" 2>&1 ||
    fail "cpack failed:" $'\n'"$(cat "$out/log")"
debs=("$out"/proc-tree_*.deb)
deb=${debs[0]}
test -f "$deb" || fail "no package made"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
expected="./usr/bin/proc_tree
./usr/bin/proc_tree_check
./usr/libexec/proc_tree/fail_fork.so
./usr/libexec/proc_tree/shut_in
./usr/share/doc/proc-tree/changelog.gz
./usr/share/doc/proc-tree/copyright
./usr/share/locale/it/LC_MESSAGES/proc_tree_check.mo
./usr/share/man/it/man1/proc_tree.1.gz
./usr/share/man/it/man1/proc_tree_check.1.gz
./usr/share/man/man1/proc_tree.1.gz
./usr/share/man/man1/proc_tree_check.1.gz"
# Without msgfmt the build has no compiled messages, and the checker speaks English.
command -v msgfmt >/dev/null || expected=$(grep -v '\.mo$' <<<"$expected")
[[ $files == "$expected" ]] || fail "package holds:" $'\n'"$files"

unpacked=$out/root
dpkg-deb -x "$deb" "$unpacked"
doc=$unpacked/usr/share/doc/proc-tree
gunzip -c "$unpacked/usr/share/man/man1/proc_tree.1.gz" | cmp - "$source/man/proc_tree.1"
gunzip -c "$unpacked/usr/share/man/it/man1/proc_tree.1.gz" | cmp - "$source/man/it/proc_tree.1"
gunzip -c "$unpacked/usr/share/man/man1/proc_tree_check.1.gz" | cmp - "$source/man/proc_tree_check.1"
gunzip -c "$unpacked/usr/share/man/it/man1/proc_tree_check.1.gz" | cmp - "$source/man/it/proc_tree_check.1"
gunzip -c "$doc/changelog.gz" | cmp - "$source/packaging/changelog"
cmp "$doc/copyright" "$source/packaging/copyright"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
grep -qx 'Copyright: 2026 The proc_tree authors' "$doc/copyright" || fail "copyright names no authors"
# Stripped as Debian strips, down to the compiler's notes.
for binary in bin/proc_tree bin/proc_tree_check libexec/proc_tree/fail_fork.so \
    libexec/proc_tree/shut_in; do
    sections=$(readelf -SW "$unpacked/usr/$binary")
    for section in .symtab .debug_info .comment; do
        if grep -qF " $section " <<<"$sections"; then
            fail "the packaged $binary keeps its $section section"
        fi
    done
done

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    [[ $(field "$1") == "$2" ]] || fail "$1: $(field "$1"), expected $2"
}
expect_field Package proc-tree
expect_field Version "$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section utils
if [[ -n $sanitizers ]]; then
    [[ $(field Depends) == *libc6* ]] || fail "Depends: $(field Depends)"
else
    # The C library alone, with the lowest version that has every symbol used.
    [[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9]+(\.[0-9]+)+\)$ ]] ||
        fail "Depends: $(field Depends), expected libc6 (>= VERSION) alone"
fi
[[ -n $(field Maintainer) && -n $(field Description) ]] ||
    fail "missing control fields:" $'\n'"$(dpkg-deb -I "$deb")"

# Every member is stamped with the last commit's time, not the build's.
if commit=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
    stamps=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time |
        awk '{print $4 " " $5}' | sort -u)
    [[ $stamps == "$(date -u -d "@$commit" '+%F %T')" ]] ||
        fail "time stamps are not the last commit's:" $'\n'"$stamps"
fi

# Without dpkg-shlibdeps, or the file that it needs, cpack stops with a
# message that names the package to install, and makes no package: not one
# whose Depends is empty.  Each tool is kept off a PATH that has all the rest.
for tool in dpkg-shlibdeps file; do
    bin=$out/path-without-$tool
    mkdir -p "$bin"
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        # The first of two tools of the same name wins, as in PATH.
        if [[ -d $dir ]]; then
            ln -s -t "$bin" "$dir"/* 2>/dev/null || true
        fi
    done
    rm -f "$bin/$tool"
    made=$out/without-$tool
    if PATH=$bin cpack -G DEB --config "$build/CPackConfig.cmake" -B "$made" >"$made.log" 2>&1; then
        fail "cpack without $tool succeeded:" $'\n'"$(cat "$made.log")"
    fi
    grep -q "The Debian package needs $tool (Debian package" "$made.log" ||
        fail "cpack without $tool failed, but not saying why:" $'\n'"$(cat "$made.log")"
    ! compgen -G "$made/*.deb" >/dev/null || fail "cpack without $tool made a package: $(ls "$made")"
done
