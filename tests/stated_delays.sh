#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The delays that the documents state are the exercise's (exercise/facts):
# the README's table of reports and its timeline, each manual page's list of
# the three processes and its terminal example's times, and the times of the
# writes in each lab's strace outputs.  The other tests compare the examples
# with real runs; this one names, after a delay has changed, each file and
# line that still states the old one.
# Usage: stated_delays.sh SOURCE_DIR
set -euo pipefail
source=$1
source "$(dirname "$0")/common.sh"
fail=0
end=$(run_end)

# states FILE LINE WHAT STATED WANTED: fails, naming the place, when a
# document states another delay than the exercise's.
states() {
    [[ $4 == "$5" ]] && return
    echo "$1:$2: $3 says $4, but the exercise's is $5 (exercise/facts)"
    fail=1
}

# The README's table: "| parent | 3 s | ...", and the children's rows.
readme=$source/README.md
found=0
while IFS=: read -r n row; do
    IFS=: read -r who at <<<"$(sed -E 's/^\| ([a-z0-9 ]+) \| ([0-9.]+) s \|.*/\1:\2/' <<<"$row")"
    case $who in
    parent) want=$parent_delay ;;
    "child 1") want=$child1_delay ;;
    "child 2") want=$child2_delay ;;
    *) continue ;;
    esac
    states "$readme" "$n" "the table's \"reports after\" for $who" "$at" "$want"
    ((++found))
done < <(grep -nE '^\| (parent|child [12]) \| [0-9.]+ s \|' "$readme")
((found == 3)) || { echo "$readme: no table of the three reports' delays"; fail=1; }

# The README's timeline: "time  0 s  3 s  6 s  9 s".
read -r n line < <(grep -nE '^time +0 s ' "$readme" | tr ':' ' ') ||
    { echo "$readme: no timeline (a line \"time      0 s ...\")"; fail=1; }
if [[ -n ${n:-} ]]; then
    stated=$(grep -oE '[0-9.]+ s' <<<"$line" | sed 's/ s//' | tail -n +2 | paste -sd ' ')
    states "$readme" "$n" "the timeline" "$stated" "$parent_delay $child1_delay $child2_delay"
fi

# Each manual page's list of the processes: after ".B parent" (or the
# translation's "\fBpadre\fP"), "after 3 seconds: ..." or "dopo 3 secondi: ...";
# and the terminal example's "after 3 seconds, the next four after 6 and
# the last four after 9".
for page in "$source"/man/proc_tree.1 "$source"/man/*/proc_tree.1; do
    found=0
    while read -r n who at; do
        case $who in
        parent) want=$parent_delay ;;
        child1) want=$child1_delay ;;
        child2) want=$child2_delay ;;
        esac
        states "$page" "$n" "the delay of ${who/child/child }" "$at" "$want"
        ((++found))
    done < <(awk '
        /^(\.B |\\fB)(parent|padre)(\\fP)?$/ { who = "parent"; next }
        /^(\.B |\\fB)(child|figlio)(\\ | )[12](\\fP)?$/ { who = "child" substr($0, match($0, /[12]/), 1); next }
        who && match($0, /^(after|dopo) [0-9]+ (seconds|secondi):/) {
            split($0, w, " "); print NR, who, w[2]
        }
        { who = "" }' "$page")
    ((found == 3)) || { echo "$page: no delay after each process's name"; fail=1; }
    # The example's "after 3 seconds, the next four after 6 and the last four
    # after 9", as one text however it is wrapped.
    read -r n stated < <(awk '
        /^(A run on a terminal|Un.esecuzione su un terminale)/ { s = NR; text = "" }
        s { text = text " " $0 }
        s && /:$/ {
            gsub(/[^0-9 ]/, " ", text); gsub(/ +/, " ", text)
            n = split(text, w, " "); out = ""
            for (i = 1; i <= n; i++) if (w[i] !~ /^41[0-9][0-9]$/) out = out " " w[i]
            print s out; exit
        }' "$page") || { echo "$page: no terminal example that says when its lines come"; fail=1; }
    [[ -z ${n:-} ]] || states "$page" "$n" "the terminal example" "$stated" "$parent_delay $child1_delay $child2_delay"
done

# Each lab's copies that take the delays out, or add to each, by a sed on
# "sleep([369]);": the digits are the delays, in any order.
for lab in "$source"/docs/lab*.md; do
    while IFS=: read -r n digits; do
        states "$lab" "$n" "a sed on the program's sleeps" \
            "$(grep -o . <<<"$digits" | sort | paste -sd ' ')" \
            "$(printf '%s\n' "$parent_delay" "$child1_delay" "$child2_delay" | sort | paste -sd ' ')"
    done < <(grep -noE 'sleep\(\[[0-9]+\]\)' "$lab" | sed -E 's/sleep\(\[([0-9]+)\]\)/\1/')
done

# Each lab's strace outputs: the second at which each process writes and
# ends, shown from 10:00:00.  On a terminal each block is written at its
# delay; into a file each child's at its end and the parent's at the end.
for lab in "$source"/docs/lab*.md; do
    for kind in terminal file; do
        parent_writes=$parent_delay
        [[ $kind == file ]] && parent_writes=$end
        while read -r n pid call at; do
            case $pid:$call in
            4100:write) want=$parent_writes ;;
            4100:exit_group) want=$end ;;
            4101:*) want=$child1_delay ;;
            4102:*) want=$child2_delay ;;
            *) continue ;;
            esac
            states "$lab" "$n" "writes-$kind's $call of $pid at 10:00:$at" "$((10#$at))" "$want"
        done < <(awk -v m="<!-- lab output: writes-$kind -->" '
            $0 == m { s = 1; next }
            s && /^```/ { if (++fence == 2) exit; next }
            s && match($0, /^41[0-9][0-9] +10:00:[0-9][0-9]\.[0-9]+ [a-z_]+\(/) {
                split($0, w, /[ :.(]+/); print NR, w[1], w[6], w[4]
            }' "$lab")
    done
done

((fail == 0)) || exit 1
