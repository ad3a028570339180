#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The README's one-line build, run as it is written, makes a program that
# prints what this build's program prints, and ends with the same status.
# Both run side by side, into files; the PIDs differ, so each is replaced by
# the order in which it first appears.
# Usage: one_line_build.sh PROC_TREE SOURCE_DIR
# needs: c++ g++
set -euo pipefail
program=$1 source=$(realpath "$2")
. "$(dirname "$0")/common.sh"
fail() { echo "$@"; exit 1; }

# shellcheck disable=SC2016 # Markdown's backticks, not a command
command=$(grep -o '`c++ [^`]*`' "$source/README.md" | head -n 1 | tr -d '`')
[[ -n $command ]] || fail "README.md gives no one-line build (\`c++ ... src/proc_tree.cpp\`)"
needs_met

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# In a folder of its own that sees the source as src/, as a checkout does.
ln -s "$source/src" "$tmp/src"
(cd "$tmp" && bash -c "$command") || fail "the one-line build failed: $command"
[[ -x $tmp/proc_tree ]] || fail "the one-line build made no ./proc_tree: $command"

"$tmp/proc_tree" >"$tmp/one-line.out" &
one_line=$!
"$program" >"$tmp/cmake.out" &
cmake=$!
status_one_line=0 status_cmake=0
wait $one_line || status_one_line=$?
wait $cmake || status_cmake=$?

numbered() {
    LC_ALL=C awk '{
        out = ""
        while (match($0, /[0-9]+/)) {
            n = substr($0, RSTART, RLENGTH)
            if (!(n in id)) id[n] = ++count
            out = out substr($0, 1, RSTART - 1) "<pid " id[n] ">"
            $0 = substr($0, RSTART + RLENGTH)
        }
        print out $0
    }' "$1"
}
diff -u <(numbered "$tmp/cmake.out") <(numbered "$tmp/one-line.out") \
    --label "the CMake build's program" --label "$command" || fail "the two programs print differently"
[[ $status_one_line == "$status_cmake" ]] ||
    fail "status $status_one_line from the one-line build's program, $status_cmake from the CMake build's"
[[ -s $tmp/cmake.out ]] || fail "neither program printed anything"
