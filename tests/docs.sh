#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The manual pages lint clean, and what the README and the pages show of the
# program is what a run shows: the example runs, with the PIDs renamed 4100,
# 4101, 4102; the parent as pgrep finds it, and what ps sees of it while it
# runs; the ways to read its Latin-1 on a UTF-8 terminal, under sh and bash,
# and when their lines come; the status after `| head -1` with SIGPIPE
# ignored from the start, and a background job's with SIGINT ignored; no
# zombie with SIGCHLD ignored; Ctrl-Z and fg; and a controlling terminal hung
# up, which ends the whole tree at once.  What signals do to a program started
# with each at its default (SIGPIPE's 141, the ones that leave every report
# on time) proc_tree_test checks.  The runs go side by side.
# Usage: docs.sh PROC_TREE SOURCE_DIR
# needs: groff groff-base ps procps pgrep procps script bsdutils iconv libc-bin
# optional: mandoc mandoc luit x11-utils
# (luit as x11-utils has it: Debian's package luit breaks x11-utils, which
# chromium, the report test's browser, needs.)
set -euo pipefail
program=$1 source=$2
shopt -s nullglob
pages=("$source"/man/proc_tree.1 "$source"/man/*/proc_tree.1)
# Every page is linted, the checker's and the translations' too.
linted=("$source"/man/*.1 "$source"/man/*/*.1)
fail=0

source "$(dirname "$0")/common.sh"
needs_met
# A missing tool that only one check needs leaves out that check: the test
# then passes in part, or fails under CI (skip_part).

for page in "${linted[@]}"; do
    # -k: a translated page is UTF-8, as its first line says, and man reads it so.
    warnings=$(groff -k -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || { echo "groff, $page: $warnings"; fail=1; }
    if command -v mandoc >/dev/null; then
        warnings=$(mandoc -T lint "$page" 2>&1) || true
        # po4a lays a translation out its own way: it wraps a paragraph at 76
        # characters, not bytes, so a line with accents can pass 80 bytes, and
        # leaves a blank after .TP.  Those two notes are of its layout, not of
        # the page.
        if [[ $page != "$source/man/${page##*/}" ]]; then
            warnings=$(grep -v -e ': STYLE: input text line longer than 80 bytes: ' \
                -e ': STYLE: whitespace at end of input line$' <<<"$warnings") || true
        fi
        [[ -z $warnings ]] || { echo "mandoc, $page: $warnings"; fail=1; }
    fi
done
has mandoc "to lint the pages with it" || true

# The README's code block after the marker, commands and all; its ps command.
readme_block() { block_after "<!-- example: $1 -->" "$source/README.md"; }
ps_command() { readme_block "ps at $1" | sed -nE 's/^\$ ((sleep [0-9]+; )?ps .*)/\1/p'; }
# A README command as it would run here: this build's program, no comment.
as_run() { sed -e "s|\./build/proc_tree|$program|" -e 's/  *# .*//'; }

tmp=$(mktemp -d)
cleanup() {
    kill_descendants
    rm -rf "$tmp"
}
trap cleanup EXIT

# Each stamped line came about when expected, in seconds after $t0, within
# the suite's tolerance.
expect_times() { # NAME FILE TIME...
    local name=$1 file=$2
    shift 2
    LC_ALL=C awk -F '\t' -v due="$*" -v name="$name" -v t0="$t0" -v early="$early" -v late="$late" '
        BEGIN { n = split(due, t, " ") }
        { at[NR] = $1 - t0 }
        END {
            if (NR != n) { printf "%s: %d lines, expected %d\n", name, NR, n; exit 1 }
            for (i = 1; i <= n; i++)
                if (at[i] < t[i] - early || at[i] > t[i] + late) {
                    printf "%s: line %d at %.3f s, expected about %g s\n", name, i, at[i], t[i]
                    bad = 1
                }
            exit bad
        }' "$file" || fail=1
}

# One real run into a file, looked at from outside at about 1 s and 7 s with
# the README's own ps commands, given the parent's PID; and the README's
# pgrep command, with this shell for the learner's, must find that PID.  The
# 7 s command, "sleep 6; ps ...", starts at 1 s whatever the others took: on
# a loaded machine pgrep and ps take seconds, reading all of /proc.
"$program" > "$tmp/raw" &
p=$!
pgrep_command=$(readme_block 'ps at 1 s' | sed -nE 's/^\$ p=\$\((pgrep [^)]*)\).*/\1/p')
(sleep 1; bash -c "${pgrep_command//4000/$$}" > "$tmp/pgrep" || true
 p=$p bash -c "$(ps_command '1 s')" > "$tmp/ps-1s") &
(sleep 1; p=$p bash -c "$(ps_command '7 s')" > "$tmp/ps-7s") &

# One real run on a terminal, as the README's and the pages' terminal examples show it.
(script -qfec "$program" /dev/null < /dev/null > "$tmp/raw-terminal") &

# The README's ways to read the output on a UTF-8 terminal, and iconv, each
# with the time its lines arrived; luit wants a terminal, and gets one.
mapfile -t readers < <(readme_block utf-8 | as_run)
t0=$EPOCHREALTIME
(bash -c "$program | iconv -f ISO-8859-1 -t UTF-8" | stamp > "$tmp/iconv") &
for cmd in "${readers[@]}"; do
    case $cmd in
    luit\ *)
        if has luit "to run the README's luit line"; then
            (script -qfec "$cmd" /dev/null < /dev/null | stamp > "$tmp/luit") &
        fi
        ;;
    *sed\ *)
        # In any POSIX shell: Debian's sh is dash.
        (sh -c "$cmd" | stamp > "$tmp/sed-sh") &
        (bash -c "$cmd" | stamp > "$tmp/sed-bash") &
        ;;
    *) echo "README, utf-8: a command this test does not know: $cmd"; fail=1 ;;
    esac
done
# The pipe's reader gone before the parent writes, with SIGPIPE ignored
# from the start: the writes fail instead.
(bash -c "trap '' PIPE; $program | head -1; echo \"status \${PIPESTATUS[0]}\"" > "$tmp/head-nopipe") &
# Started in the background by a script, the program ignores SIGINT.
(bash -c "$program > '$tmp/bg-int.out' & p=\$!; sleep 4; kill -INT \$p; wait \$p; echo status \$?" \
    > "$tmp/bg-int") &
# With SIGCHLD ignored from the start, the parent stopped at 1 s has no
# zombie child at 7 s: the kernel removed child 1 when it ended.  It is
# continued however this part ends (ps finding no child fails it), so that no
# stopped process is left behind to be adopted.  It is a job of its own, in a
# process group that this subshell, waiting for it, keeps from being
# orphaned: the kernel sends SIGHUP to an orphaned group with a stopped
# process in it, and this test's own group may be one.
(set -m
 env --ignore-signal=CHLD "$program" > /dev/null & q=$!
 trap 'kill -CONT $q 2> /dev/null || true' EXIT
 sleep 1; kill -STOP $q; sleep 6; ps -o stat= --ppid $q > "$tmp/nochld" || true
 kill -CONT $q; wait $q || true) &
# An interactive shell on a pseudo-terminal that is its controlling
# terminal runs the program; the terminal is closed at 7.5 s, as a window
# is.  By 8 s neither the parent nor child 2 may be left.
({ sleep 0.5; echo "$program"; sleep 9; } |
     script -qfc "env PS1='$ ' bash --norc --noprofile -i" /dev/null > "$tmp/hup.out" &
 s=$!
 sleep 7.5; kill -KILL $s; sleep 0.5
 # The shell's prompt and its terminal controls may come before a line.
 read -r parent _ second < <(iconv -f ISO-8859-1 -t UTF-8 < "$tmp/hup.out" | tr -d '\r' | sed -n \
     -e 's/.*Io sono il padre e il mio pid è: \([0-9]*\)$/\1/p' \
     -e 's/^I pid dei miei figli sono \([0-9]*\)  e  \([0-9]*\)$/\1 \2/p' | paste -sd ' ')
 for pid in $parent $second; do
     state=$(processes | awk -v pid="$pid" '$1 == pid {print $2}')
     echo "$pid ${state:-gone}"
 done > "$tmp/hup"
 # What is left of the pipe into script ends with it.
 wait 2> /dev/null) &
# Ctrl-Z typed at an interactive shell 1 s after the start, fg at 4 s.
({ sleep 0.5; echo "$program"; sleep 1; printf '\032'; sleep 3; echo fg; sleep 6
   echo 'echo status $?'; echo exit; } |
    script -qfc "env PS1='$ ' bash --norc --noprofile -i" /dev/null | stamp > "$tmp/ctrl-z") &
wait

# Everything in UTF-8 and with the example PIDs; 4000 is this shell.  Each run
# has its own PIDs: those its parent names.  A terminal ends each line in CR LF.
iconv -f ISO-8859-1 -t UTF-8 < "$tmp/raw" > "$tmp/run"
iconv -f ISO-8859-1 -t UTF-8 < "$tmp/raw-terminal" | tr -d '\r' > "$tmp/terminal-run"
pids_in() {
    sed -n -e 's/^Io sono il padre e il mio pid è: \([0-9]*\)$/\1/p' \
        -e 's/^I pid dei miei figli sono \([0-9]*\)  e  \([0-9]*\)$/\1 \2/p' "$1" | paste -sd ' '
}
read -r parent first second < <(pids_in "$tmp/run")
# A run that named no PIDs, as a broken program's, renames none: its lines
# then differ from the example's, which says what went wrong.
example_pids() { # PARENT FIRST SECOND
    local p=${1:-NOPID} f=${2:-NOPID} s=${3:-NOPID}
    sed -E "s/\b$p\b/@P@/g; s/\b$f\b/@F@/g; s/\b$s\b/@S@/g; s/\b$$\b/@B@/g" |
        sed 's/@P@/4100/g; s/@F@/4101/g; s/@S@/4102/g; s/@B@/4000/g'
}
example_pids "$parent" "$first" "$second" < "$tmp/run" > "$tmp/file"
read -r -a terminal_pids < <(pids_in "$tmp/terminal-run")
example_pids "${terminal_pids[@]}" < "$tmp/terminal-run" > "$tmp/terminal"
# Of ps's rows, only what stays from run to run: the header, with its columns
# as wide as kernel.pid_max makes them, each process, its parent and its
# state letter (not the elapsed time, the command or the +).
ps_rows() { awk 'NR == 1 {$1 = $1; print; next} {print $1, $2, substr($3, 1, 1)}'; }
for at in 1s 7s; do
    example_pids "$parent" "$first" "$second" < "$tmp/ps-$at" | ps_rows > "$tmp/ps at $at"
done

# The README's code block after the marker, less its command lines.
readme_example() { readme_block "$1" | grep -v '^\$ '; }
# A page's .EX block from the given command line on, less its command lines.
page_example() {
    c=$2 awk '$0 == ENVIRON["c"] {s=1; next} s && /^\.EE/ {exit} s' "$1" | sed 's/\\(`e/è/g' |
        grep -v '^\$ '
}
diff_with_run() { # LABEL RUN, the example on stdin
    diff -u "$tmp/$2" - --label "real run ($2)" --label "$1" || fail=1
}
diff_with_run "README, terminal example" terminal < <(readme_example terminal)
diff_with_run "README, file example" file < <(readme_example file)
diff_with_run "README, ps at 1 s" "ps at 1s" < <(readme_example "ps at 1 s" | ps_rows)
diff_with_run "README, ps at 7 s" "ps at 7s" < <(readme_example "ps at 7 s" | ps_rows)
# shellcheck disable=SC2016 # the page's own text, $p and all
ps='ps \-o pid,ppid,stat,etime,args \-\-forest \-p "$p" \-\-ppid "$p"'
# shellcheck disable=SC2016 # the page's own text, $(...) and all
for page in "${pages[@]}"; do
    diff_with_run "$page, terminal example" terminal < <(page_example "$page" '$ \fBproc_tree\fP')
    diff_with_run "$page, file example" file < <(page_example "$page" '$ \fBproc_tree > tree.txt; cat tree.txt\fP')
    diff_with_run "$page, ps at 1 s" "ps at 1s" < <(
        page_example "$page" '$ \fBp=$(pgrep \-x \-P 4000 proc_tree)\fP' | ps_rows)
    diff_with_run "$page, ps at 7 s" "ps at 7s" < <(page_example "$page" "\$ \\fBsleep 6; $ps\\fP" | ps_rows)
done

# luit and sed show è in UTF-8, luit at the terminal's times and sed at the
# pipe's; iconv shows all at once at the end.  Each run has PIDs of its own.
any_pids() { sed 's/[0-9][0-9]*/N/g'; }
for reader in luit sed-sh sed-bash iconv; do
    [[ -f $tmp/$reader ]] || continue
    case $reader in
    luit) order=terminal due=$(due_times terminal) ;;
    sed-*) order=file due=$(due_times file) ;;
    iconv) order=file due=$(due_times end) ;;
    esac
    diff -u <(any_pids < "$tmp/$order") <(cut -f 2- "$tmp/$reader" | any_pids) \
        --label "UTF-8 in the $order's order" --label "$reader" || fail=1
    # shellcheck disable=SC2086 # a word for each line's time
    expect_times "$reader" "$tmp/$reader" $due
done

[[ $(cat "$tmp/pgrep") == "$p" ]] ||
    { echo "README, the pgrep command found $(paste -sd ' ' "$tmp/pgrep"), not the parent $p"; fail=1; }

[[ $(cat "$tmp/head-nopipe") == $'Io sono il figlio 1\nstatus 1' ]] ||
    { echo "| head -1 with SIGPIPE ignored:"; cat "$tmp/head-nopipe"; fail=1; }
[[ $(cat "$tmp/bg-int") == 'status 0' && $(wc -l < "$tmp/bg-int.out") == 11 ]] ||
    { echo "SIGINT at 4 s to a background job of a script:"; cat "$tmp/bg-int" "$tmp/bg-int.out"; fail=1; }
[[ $(tr -d ' ' < "$tmp/nochld") == S ]] ||
    { echo "SIGCHLD ignored, parent stopped: its children at 7 s, expected child 2 alone, sleeping:"
      [[ -s $tmp/nochld ]] && cat "$tmp/nochld" || echo "(no child at all)"; fail=1; }
if [[ $(wc -l < "$tmp/hup") != 2 ]] || grep -qv ' \(gone\|Z\)$' "$tmp/hup"; then
    echo "controlling terminal closed at 7.5 s: the parent and child 2 at 8 s (PID, state):"
    cat "$tmp/hup" "$tmp/hup.out"
    fail=1
fi

# Ctrl-Z stops the whole tree; after fg the parent's overdue block comes at
# once, and the children keep their times, since a sleep counts on while its
# process is stopped.  The program started half a second after $t0; the
# lines are those that are not empty, each block at its delay or at fg.
LC_ALL=C grep -aE $'^[0-9.]+\t(Io sono|I pid|Il )' "$tmp/ctrl-z" > "$tmp/ctrl-z-lines" || true
ctrl_z_times=()
read -ra blocks <<<"$line_blocks"
for ((i = 1; i <= ${#blocks[@]}; i++)); do
    line=line$i
    [[ -n ${!line} ]] || continue
    ctrl_z_times+=("$(awk -v d="$(block_delay "${blocks[i - 1]}")" 'BEGIN { print (d > 4 ? d : 4) + 0.5 }')")
done
expect_times "Ctrl-Z at 1 s, fg at 4 s" "$tmp/ctrl-z-lines" "${ctrl_z_times[@]}"
LC_ALL=C grep -aq 'status 0$' "$tmp/ctrl-z" ||
    { echo "Ctrl-Z at 1 s, fg at 4 s: the run did not end well:"; cat -A "$tmp/ctrl-z"; fail=1; }
((fail == 0)) || exit 1
passed
