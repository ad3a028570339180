#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# cmake --install puts the program and its manual page under the prefix.
# Usage: install.sh BUILD_DIR SOURCE_DIR SANITIZERS (empty for a plain build)
# Without man-db the rest is still checked, and the test then skips.
set -euo pipefail
build=$1 source=$2 sanitizers=${3:-}
. "$(dirname "$0")/skip.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/proc_tree" || { echo "no bin/proc_tree"; exit 1; }
cmp "$source/man/proc_tree.1" "$prefix/share/man/man1/proc_tree.1"
no_man=$(missing man man-db)
if [[ -z $no_man ]]; then
    MANWIDTH=80 man -l "$prefix/share/man/man1/proc_tree.1" 2>&1 | grep -q '^NAME' ||
        { echo "man -l does not show the page"; exit 1; }
fi

needed=$(readelf -d "$prefix/bin/proc_tree" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [[ -n $sanitizers ]]; then
    echo "sanitized build: the libraries it needs are not checked"
elif [[ $needed != libc.so.6 ]]; then
    echo "needs more than libc at run time:" $needed
    exit 1
fi
[[ -z $no_man ]] || skip "$no_man, to show the page with man -l"
