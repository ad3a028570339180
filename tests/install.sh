#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# cmake --install puts the program and its manual pages under the prefix.
# Usage: install.sh BUILD_DIR SOURCE_DIR SANITIZERS (empty for a plain build)
# Without man-db the rest is still checked, and the test passes in part.
# optional: man man-db
set -euo pipefail
build=$1 source=$2 sanitizers=${3:-}
. "$(dirname "$0")/common.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/proc_tree bin/proc_tree_check libexec/proc_tree/fail_fork.so \
    libexec/proc_tree/shut_in; do
    test -f "$prefix/$file" || { echo "no $file"; exit 1; }
done
# Each page where man looks for it, and found there by name in its language.
have_man=
has man "to show the pages" && have_man=1
while read -r language source_page page heading; do
    cmp "$source/man/$source_page" "$prefix/share/man/$page"
    [[ -n $have_man ]] || continue
    name=${page##*/} name=${name%.1}
    MANWIDTH=80 LC_ALL=C.UTF-8 MANPATH=$prefix/share/man man -L "$language" "$name" 2>&1 |
        grep -q "^$heading" || { echo "man -L $language $name does not show $page"; exit 1; }
done <<'END'
C  proc_tree.1           man1/proc_tree.1           NAME
it it/proc_tree.1        it/man1/proc_tree.1        NOME
C  proc_tree_check.1     man1/proc_tree_check.1     NAME
it it/proc_tree_check.1  it/man1/proc_tree_check.1  NOME
END
# As the README says of ~/.local: with the prefix's bin in PATH, man finds the
# page beside it, with no MANPATH.
if [[ -n $have_man ]]; then
    found=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w proc_tree 2>&1) || true
    [[ $found == "$prefix/share/man/man1/proc_tree.1" ]] ||
        { echo "with $prefix/bin in PATH, man -w proc_tree gives: $found"; exit 1; }
fi
# The dynamic loader is the C library's too; the checker's C++ runtime, linked
# in, asks it for thread-local storage.
for program in proc_tree proc_tree_check; do
    needed=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -v '^ld-linux' || true)
    if [[ -n $sanitizers ]]; then
        echo "sanitized build: the libraries $program needs are not checked"
    elif [[ $needed != libc.so.6 ]]; then
        echo "$program needs more than libc at run time: ${needed//$'\n'/ }"
        exit 1
    fi
done
# The installed checker finds its library and its messages from where it is,
# and passes the installed program.  Its Italian is there when msgfmt was.
language=C passed=passed
if [[ -f $prefix/share/locale/it/LC_MESSAGES/proc_tree_check.mo ]]; then
    language=it passed=superato
fi
# A sanitized proc_tree's leak checker would be a process of the tree too.
leaks=${sanitizers:+detect_leaks=0}
status=0
ASAN_OPTIONS=${leaks:-${ASAN_OPTIONS:-}} LC_ALL=C.UTF-8 LANGUAGE=$language \
    "$prefix/bin/proc_tree_check" "$prefix/bin/proc_tree" >"$prefix/report" 2>&1 || status=$?
if ((status == 3)); then # runs cannot be shut in here: nothing was graded
    skip_part "the installed checker's runs: $(head -c 300 "$prefix/report")"
elif ((status != 0)); then
    echo "the installed proc_tree_check fails the installed proc_tree:"; cat "$prefix/report"; exit 1
else
    grep -q "^  $passed " "$prefix/report" ||
        { echo "the installed proc_tree_check does not speak $language:"; cat "$prefix/report"; exit 1; }
fi
passed
