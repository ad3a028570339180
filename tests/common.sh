# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Sourced by the test scripts.  A test that cannot run here says why in one
# line and exits 77, which ctest counts as skipped; under CI=true, where
# everything must run, the same line ends it as a failure.

# early and late: how far from its time a line of the program may come; and
# the exercise's facts: its lines, its delays, its order into a file.
# shellcheck source=../exercise/tolerance
source "${BASH_SOURCE[0]%/*}/../exercise/tolerance"
# shellcheck source=../exercise/facts
source "${BASH_SOURCE[0]%/*}/../exercise/facts"

# not_all_ran STATUS LINE: ends a test that left out some or all of itself,
# with STATUS and LINE to say so; under CI=true, where everything must run,
# the same line ends it as a failure.
not_all_ran() {
    echo "$2"
    [[ ${CI:-} == true ]] && exit 1
    exit "$1"
}

# skip REASON...
skip() { not_all_ran 77 "skipped: $*"; }

# passed_in_part REASON...: ends a test that ran all it could here, but not
# all of itself: it passes, saying what it left out and why.
passed_in_part() { not_all_ran 0 "passed, parts skipped: $*"; }

# skip_part REASON...: notes a part of the test that cannot run here, and why;
# passed then ends the test as passed in part.
skipped_parts=()
skip_part() { skipped_parts+=("$*"); }

# passed: the last word of a test that found no fault: it ends the test as
# passed in part if skip_part left anything out, and else lets it end.
passed() {
    ((${#skipped_parts[@]})) || return 0
    local reasons
    reasons=$(printf '%s; ' "${skipped_parts[@]}")
    passed_in_part "${reasons%; }"
}

# A test script says what it runs with in its header: lines
#   # needs: TOOL PACKAGE [TOOL PACKAGE]...     it cannot run without them
#   # optional: TOOL PACKAGE [TOOL PACKAGE]...  a part of it needs them
#   # modules: MODULE PACKAGE...                Python modules it needs
# each tool with the Debian package that has it.  They are the one list:
# tests/CMakeLists.txt reads them to tell at configure, packages.sh to name
# the packages to install, and the script itself through these helpers.

# header KIND: the words of this script's header lines "# KIND: ...".
header() { sed -n "s/^# $1: //p" "$0"; }

# needs_met: skips the test unless every tool of its "needs" header, and
# every module of its "modules" header, is here.  A Python script calls it
# too, with its own file as $0.
needs_met() {
    local reason module package
    # shellcheck disable=SC2046 # a word for each tool and each package
    reason=$(missing $(header needs))
    while read -r module package; do
        /usr/bin/python3 -c "import $module" 2> /dev/null ||
            reason="${reason:-needs}${reason:+,} $module (Debian package $package)"
    done < <(header modules | xargs -r -n 2)
    [[ -z $reason ]] || skip "$reason"
}

# has TOOL [WHAT]: whether TOOL, of the "optional" header, is here; when not,
# the part that needs it is left out (skip_part), saying so with WHAT.
has() {
    command -v "$1" >/dev/null && return 0
    local tool package
    while read -r tool package; do
        [[ $tool == "$1" ]] && break
    done < <(header optional | xargs -r -n 2)
    skip_part "$(missing "$1" "$package")${2:+ $2}"
    return 1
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

# processes [PID...]: a line "PID STATE PPID PGRP SESSION START" for each
# process, or for each PID given that exists, from its /proc/PID/stat, past
# the command name, which may hold blanks and parentheses; START is when it was
# created, in clock ticks since the machine started.  It reads /proc itself,
# so it needs no procps.  The subshell that runs it, as in < <(processes), is
# left out: it is no process of the caller's own.
processes() {
    local f s pid state ppid pgrp session start
    local -a stat_files=()
    for pid; do stat_files+=("/proc/$pid/stat"); done
    ((${#stat_files[@]})) || stat_files=(/proc/[0-9]*/stat)
    for f in "${stat_files[@]}"; do
        { read -r s < "$f"; } 2> /dev/null || continue
        pid=${f#/proc/} pid=${pid%/stat}
        [[ $pid == "$BASHPID" && $BASHPID != "$$" ]] && continue
        # Fields 3 to 6, then 7 to 21, then 22.
        read -r state ppid pgrp session _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ start _ <<< "${s##*) }"
        echo "$pid $state $ppid $pgrp $session $start"
    done
}

# kill_descendants: kills every process below this shell, for a test's exit
# trap, so that whatever it started and still runs ends with it, whatever has
# failed.
kill_descendants() {
    local pid ppid left
    local -A kids=()
    while read -r pid _ ppid _; do
        kids[$ppid]+=" $pid"
    done < <(processes)
    local queue=($$) i=0
    while ((i < ${#queue[@]})); do
        for pid in ${kids[${queue[i]}]:-}; do queue+=("$pid"); done
        ((++i))
    done
    left=("${queue[@]:1}")
    ((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2> /dev/null || true
}

# stamp: each line read, as "SECONDS<TAB>LINE": the $EPOCHREALTIME at which
# it arrived, and the line without the CR that a terminal adds.
stamp() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do
        printf '%s\t%s\n' "$EPOCHREALTIME" "${line%$'\r'}"
    done
}

# block_after MARKER FILE: the fenced code block that follows the line MARKER
# in FILE, without its fences.
block_after() {
    awk -v m="$1" '$0 == m {s=1; next} s && /^```/ {n++; if (n == 2) exit; next} s && n == 1' "$2"
}

# The exercise's times, from its facts: block_delay N is block N's delay
# (0 the parent's, 1 child 1's, 2 child 2's); run_end is when the whole run
# ends, the parent's waits and its own delay all over.
block_delay() {
    local delays=("$parent_delay" "$child1_delay" "$child2_delay")
    echo "${delays[$1]}"
}
run_end() {
    local end=$parent_delay d
    for d in "$child1_delay" "$child2_delay"; do ((d > end)) && end=$d; done
    echo "$end"
}

# due_times terminal|file|end: when each of the eleven lines comes, in the
# order it comes: on a terminal each block at its delay; in a file or a pipe,
# each in file_order as its process ends, a child at its delay, the parent at
# run_end, its buffer written as it ends; or all at the end, as through a
# reader that waits for the end of its input.
due_times() {
    local block at n times=() end
    end=$(run_end)
    if [[ $1 == terminal ]]; then
        for block in $line_blocks; do times+=("$(block_delay "$block")"); done
    elif [[ $1 == end ]]; then
        for block in $line_blocks; do times+=("$end"); done
    else
        for block in $file_order; do
            n=$(tr ' ' '\n' <<<"$line_blocks" | grep -cx "$block")
            at=$(block_delay "$block")
            ((block == 0)) && at=$end
            while ((n--)); do times+=("$at"); done
        done
    fi
    echo "${times[*]}"
}
