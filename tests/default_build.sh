#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The default build makes what is installed and nothing more:
# a fresh default configure says nothing of tests, and every program or
# library that the build makes is one that `cmake --install` puts in place.
# Usage: default_build.sh SOURCE_DIR
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$@"; exit 1; }

# A fresh folder and no options, as a learner's first run has.
cmake -S "$source" -B "$tmp/build" > "$tmp/configure.log" 2>&1 ||
    fail "configure failed:" $'\n'"$(cat "$tmp/configure.log")"
# Not the line that names the build folder, whose name mktemp chose.
if grep -i 'test' "$tmp/configure.log" | grep -v '^-- Build files have been written to: '; then
    fail "the default configure talks of tests, above"
fi
cmake --build "$tmp/build" > "$tmp/build.log" 2>&1 || fail "build failed:" $'\n'"$(cat "$tmp/build.log")"
cmake --install "$tmp/build" --prefix "$tmp/prefix" > /dev/null

# The ELF files of each tree, by name: those CMake makes to look at the
# compiler are not the build's.
elf_files() {
    find "$1" -path '*/CMakeFiles' -prune -o -type f -print | while read -r file; do
        [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] && basename "$file"
    done | sort
}
built=$(elf_files "$tmp/build") installed=$(elf_files "$tmp/prefix")
[[ -n $built ]] || fail "the default build made nothing"
[[ $built == "$installed" ]] ||
    fail "the default build makes what is not installed:" $'\n'"$(diff <(echo "$installed") <(echo "$built") | grep '^>')"
