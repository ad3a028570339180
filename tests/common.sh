# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# Sourced by the test scripts.  A test that cannot run here says why in one
# line and exits 77, which ctest counts as skipped; under CI=true, where
# everything must run, the same line ends it as a failure.

# How far from its time a line of the program may come, in seconds: a loaded
# two-core machine keeps well inside it, and a delay one second off does not.
early=0.25 late=0.5

# skip REASON...
skip() {
    echo "skipped: $*"
    [[ ${CI:-} == true ]] && exit 1
    exit 77
}

# missing TOOL PACKAGE [TOOL PACKAGE]...: says which tools are not on PATH,
# each with the Debian package that has it, as "needs file (Debian package
# file), ..."; says nothing when all are there.
missing() {
    local list=
    while (($# >= 2)); do
        command -v "$1" >/dev/null || list+="${list:+, }$1 (Debian package $2)"
        shift 2
    done
    [[ -z $list ]] || echo "needs $list"
}
