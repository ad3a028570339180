#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The manual pages lint clean, and what the README and the pages show of the
# program is what a run shows: the example runs, with the PIDs renamed 4100,
# 4101, 4102; what ps sees of it while it runs; the ways to read its Latin-1
# on a UTF-8 terminal and when their lines come; the status after `| head -1`;
# and the signals that leave every report on time.  The runs go side by side.
# Usage: docs.sh PROC_TREE SOURCE_DIR
set -euo pipefail
program=$1 source=$2
shopt -s nullglob
pages=("$source"/man/proc_tree.1 "$source"/man/*/proc_tree.1)
fail=0

source "$(dirname "$0")/common.sh"
need=$(missing groff groff-base ps procps script bsdutils iconv libc-bin)
[[ -z $need ]] || skip "$need"
# A missing tool that only one check needs skips that check, except under CI.
skip_check() {
    echo "skipped in part: $*"
    [[ ${CI:-} != true ]] || fail=1
}

for page in "${pages[@]}"; do
    # -k: a translated page is UTF-8, as its first line says, and man reads it so.
    warnings=$(groff -k -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || { echo "groff, $page: $warnings"; fail=1; }
    if command -v mandoc >/dev/null; then
        warnings=$(mandoc -T lint "$page" 2>&1) || true
        # po4a lays a translation out its own way: it wraps a paragraph before
        # it counts the accents that mandoc writes as escapes, and leaves a
        # blank after .TP.  Those two notes are of its layout, not the page;
        # and mandoc reads a date in English only.
        if [[ $page != "$source/man/proc_tree.1" ]]; then
            warnings=$(grep -v -e ': STYLE: input text line longer than 80 bytes: ' \
                -e ': STYLE: whitespace at end of input line$' \
                -e ': WARNING: cannot parse date, using it verbatim: TH ' <<<"$warnings") || true
        fi
        [[ -z $warnings ]] || { echo "mandoc, $page: $warnings"; fail=1; }
    fi
done
command -v mandoc >/dev/null || skip_check "needs mandoc (Debian package mandoc) to lint the pages with it"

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
# the README's own ps commands, given the parent's PID as pgrep would find it.
"$program" > "$tmp/raw" &
p=$!
(p=$p bash -c "sleep 1; $(ps_command '1 s')" > "$tmp/ps-1s"
 p=$p bash -c "$(ps_command '7 s')" > "$tmp/ps-7s") &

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
        if command -v luit >/dev/null; then
            (script -qfec "$cmd" /dev/null < /dev/null | stamp > "$tmp/luit") &
        else
            skip_check "needs luit (Debian package luit) to run the README's luit line"
        fi
        ;;
    *sed\ *) (bash -c "$cmd" | stamp > "$tmp/sed") & ;;
    *) echo "README, utf-8: a command this test does not know: $cmd"; fail=1 ;;
    esac
done
# The pipe's reader gone before the parent writes.
(bash -c "$program | head -1; echo \"status \${PIPESTATUS[0]}\"" > "$tmp/head") &
# Signals at 1 s that must not move the parent's report from 3 s.
for sig in WINCH CHLD URG STOP; do
    then=''
    [[ $sig == STOP ]] && then='kill -CONT $p;'
    (script -qfec "$program & p=\$!; sleep 1; kill -$sig \$p; $then wait \$p; echo status \$?" \
        /dev/null < /dev/null | stamp > "$tmp/sig-$sig") &
done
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
rename() { # PARENT FIRST SECOND
    sed -E "s/\b$1\b/@P@/g; s/\b$2\b/@F@/g; s/\b$3\b/@S@/g; s/\b$$\b/@B@/g" |
        sed 's/@P@/4100/g; s/@F@/4101/g; s/@S@/4102/g; s/@B@/4000/g'
}
rename "$parent" "$first" "$second" < "$tmp/run" > "$tmp/file"
read -r -a terminal_pids < <(pids_in "$tmp/terminal-run")
rename "${terminal_pids[@]}" < "$tmp/terminal-run" > "$tmp/terminal"
# Of ps's rows, only what stays from run to run: the header, with its columns
# as wide as kernel.pid_max makes them, each process, its parent and its
# state letter (not the elapsed time, the command or the +).
ps_rows() { awk 'NR == 1 {$1 = $1; print; next} {print $1, $2, substr($3, 1, 1)}'; }
for at in 1s 7s; do
    rename "$parent" "$first" "$second" < "$tmp/ps-$at" | ps_rows > "$tmp/ps at $at"
done

# The README's code block after the marker, less its command lines.
readme_example() { readme_block "$1" | grep -v '^\$ '; }
# A page's .EX block from the given command line on, less its command lines.
page_example() {
    c=$2 awk '$0 == ENVIRON["c"] {s=1; next} s && /^\.EE/ {exit} s' "$1" | sed 's/\\(`e/è/g' |
        grep -v '^\$ '
}
compare() {
    diff -u "$tmp/$2" - --label "real run ($2)" --label "$1" || fail=1
}
compare "README, terminal example" terminal < <(readme_example terminal)
compare "README, file example" file < <(readme_example file)
compare "README, ps at 1 s" "ps at 1s" < <(readme_example "ps at 1 s" | ps_rows)
compare "README, ps at 7 s" "ps at 7s" < <(readme_example "ps at 7 s" | ps_rows)
ps='ps \-o pid,ppid,stat,etime,args \-\-forest \-p "$p" \-\-ppid "$p"'
for page in "${pages[@]}"; do
    compare "$page, terminal example" terminal < <(page_example "$page" '$ \fBproc_tree\fP')
    compare "$page, file example" file < <(page_example "$page" '$ \fBproc_tree > tree.txt; cat tree.txt\fP')
    compare "$page, ps at 1 s" "ps at 1s" < <(
        page_example "$page" '$ \fBp=$(pgrep \-xo \-u "$(id \-u)" proc_tree)\fP' | ps_rows)
    compare "$page, ps at 7 s" "ps at 7s" < <(page_example "$page" "\$ \\fBsleep 6; $ps\\fP" | ps_rows)
done

# luit and sed show è in UTF-8, luit at the terminal's times and sed at the
# pipe's; iconv shows all at once at the end.  Each run has PIDs of its own.
any_pids() { sed 's/[0-9][0-9]*/N/g'; }
for reader in luit sed iconv; do
    [[ -f $tmp/$reader ]] || continue
    case $reader in
    luit) order=terminal times='3 3 3 6 6 6 6 9 9 9 9' ;;
    sed) order=file times='6 6 6 6 9 9 9 9 9 9 9' ;;
    iconv) order=file times='9 9 9 9 9 9 9 9 9 9 9' ;;
    esac
    diff -u <(any_pids < "$tmp/$order") <(cut -f 2- "$tmp/$reader" | any_pids) \
        --label "UTF-8 in the $order's order" --label "$reader" || fail=1
    expect_times "$reader" "$tmp/$reader" $times
done

[[ $(cat "$tmp/head") == $'Io sono il figlio 1\nstatus 141' ]] ||
    { echo "| head -1:"; cat "$tmp/head"; fail=1; }

for sig in WINCH CHLD URG STOP; do
    # The parent's line first, at 3 s, and the run ends well with the rest.
    first_line=$(head -n 1 "$tmp/sig-$sig" | cut -f 2-)
    if [[ $first_line == 'Io sono il padre e il mio pid '* ]]; then
        expect_times "SIG$sig at 1 s" <(head -n 1 "$tmp/sig-$sig") 3
    else
        echo "SIG$sig at 1 s: the parent's line is not first: $first_line"
        fail=1
    fi
    [[ $(tail -n 1 "$tmp/sig-$sig" | cut -f 2-) == 'status 0' && $(wc -l < "$tmp/sig-$sig") == 12 ]] ||
        { echo "SIG$sig at 1 s: the run did not end well:"; cat "$tmp/sig-$sig"; fail=1; }
done

# Ctrl-Z stops the whole tree; after fg the parent's overdue block comes at
# once, and the children keep their times, since a sleep counts on while its
# process is stopped.  The program started half a second after $t0.
LC_ALL=C grep -aE $'^[0-9.]+\t(Io sono|I pid|Il )' "$tmp/ctrl-z" > "$tmp/ctrl-z-lines" || true
expect_times "Ctrl-Z at 1 s, fg at 4 s" "$tmp/ctrl-z-lines" 4.5 4.5 6.5 6.5 6.5 9.5 9.5 9.5
LC_ALL=C grep -aq 'status 0$' "$tmp/ctrl-z" ||
    { echo "Ctrl-Z at 1 s, fg at 4 s: the run did not end well:"; cat -A "$tmp/ctrl-z"; fail=1; }
exit $fail
