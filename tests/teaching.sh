#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The teacher's kit, docs/teaching*.md, against the lab it is for.
# - The picture of the process states: docs/states.svg is what Graphviz draws
#   from docs/states.dot, with the command that the source gives; it names
#   every state and move that the lab shows, and its state letters are
#   those that the ps rows in the lab show.
# - The students' sheet, made by the kit's own command from each lab, keeps
#   every experiment, question and command, and loses every answer and every
#   output that the lab shows.
# - The kit's plan names every part of its lab, in the lab's words and order,
#   and gives each the minutes that the kit's rule counts on the English lab;
#   the session's core, with its break, ends by minute 110.
# Usage: teaching.sh SOURCE_DIR
# needs: dot graphviz
set -euo pipefail
source=$(realpath "$1")
. "$(dirname "$0")/common.sh"
needs_met

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
# What each picture must name besides the four state letters: its words for
# the states, and the calls and signals that move a process between them.
declare -A words=(
    [docs/states]="running sleeping stopped zombie <defunct> adoption"
    [docs/states.it]="esecuzione bloccato fermo zombie <defunct> adozione"
)
moves="fork sleep exit _exit wait SIGSTOP SIGCONT SIGHUP"
mkdir "$tmp/docs"
graph() { sed -n 's/^ *\([A-Za-z]*\) -> \([A-Za-z]*\) .*/\1 -> \2/p' "$1"; }
for picture in "${!words[@]}"; do
    dot_file=$source/$picture.dot svg=$picture.svg
    [[ -f $dot_file ]] || { echo "no $picture.dot"; fail=1; continue; }
    redraw=$(sed -n 's|^//   \(dot -Tsvg .*\)$|\1|p' "$dot_file")
    [[ $redraw == *" $picture.dot "*" > $svg" ]] ||
        { echo "$picture.dot gives no dot command that redraws $svg"; fail=1; continue; }
    cp "$dot_file" "$tmp/docs/"
    (cd "$tmp" && bash -c "$redraw")
    diff -u "$source/$svg" "$tmp/$svg" --label "$svg" --label "redrawn by: $redraw" || fail=1
    diff <(graph "$source/docs/states.dot") <(graph "$dot_file") \
        --label docs/states.dot --label "$picture.dot" || { echo "$picture.dot is not the same graph"; fail=1; }

    # The texts of the picture, as one line each.
    text=$(sed -n 's/^<text[^>]*>\(.*\)<\/text>$/\1/p' "$source/$svg" |
        sed 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
    for word in 'R$' 'S$' 'T$' 'Z$' ${words[$picture]} $moves; do
        grep -q -- "^$word\|[ ,;(]$word" <<< "$text" ||
            { echo "$svg does not name \"${word%$}\""; fail=1; }
    done

    # The state letters, each of a box of its own, against those of the ps
    # rows in the lab's outputs: PID, PPID, then the state with its flags.
    lab=$source/docs/lab${picture#docs/states}.md
    shown=$(grep -x '<!-- lab output: .* -->' "$lab" |
        while IFS= read -r marker; do block_after "$marker" "$lab"; done |
        awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ && $3 ~ /^[A-Z]/ { print substr($3, 1, 1) }' | sort -u)
    diff -u <(grep -x '[A-Z]' <<< "$text" | sort -u) - <<< "$shown" \
        --label "the states in $svg" --label "the states of the ps rows in ${lab#"$source"/}" ||
        { echo "$svg and ${lab#"$source"/} show different states"; fail=1; }
done

# The kit's rule for a part of the lab, a heading and what follows it up to the
# next one: its words at 130 a minute, answers included, plus 2 minutes for
# each block of commands and 3 for each prediction, rounded up.  A part's
# heading ("# In class") belongs to the part after it.  One line for each
# part: its minutes, a tab, its title.
minutes() {
    awk '
        function flush() { if (title != "") printf "%d\t%s\n", int(words / 130 + runs * 2 + predicts * 3 + 0.999), title }
        /^# / && NR > 1 && title != "" { carry += NF; next }
        /^#/ { flush(); title = $0; sub(/^#+ /, "", title); words = carry + NF; carry = runs = predicts = 0; next }
        /^```sh$/ && !fence { runs++ }
        /^```/ { fence = !fence; next }
        fence || /^</ { next }
        /^\*\*(Predict|Prevedete|[0-9]+)\.\*\*/ { predicts++ }
        { words += NF }
        END { flush() }' "$1"
}
mapfile -t counted < <(minutes "$source/docs/lab.md" | cut -f 1)

# The plan of a kit, one line for each of its entries: the minutes it gives,
# a tab, and its bold title, or nothing for a break.  An entry of the session
# is "- A–B min: ...", with A the end of the one before; one after it is
# "- **TITLE** (N min)".  The session ends by minute 110.
plan_of() {
    grep -E -e '^- [0-9]+–[0-9]+ min: ' -e '^- \*\*[^*]+\*\* \([0-9]+ min' "$1" | awk '
        match($0, /^- [0-9]+–[0-9]+ min: /) {
            split(substr($0, 3, RLENGTH - 8), ab, "–")
            if (ab[1] != end) printf "the plan: \"%s\" starts at minute %d, not %d\n", $0, ab[1], end > "/dev/stderr"
            end = ab[2]; n = ab[2] - ab[1]
        }
        match($0, /\(([0-9]+) min/) { n = substr($0, RSTART + 1) + 0 }
        { title = match($0, /\*\*[^*]+\*\*/) ? substr($0, RSTART + 2, RLENGTH - 4) : ""; print n "\t" title }
        END { if (end > 110) printf "the plan: the session ends at minute %d, after 110\n", end > "/dev/stderr" }'
}

# The lab and the kit in each language: docs/lab.md with docs/teaching.md,
# docs/lab.LL.md with docs/teaching.LL.md.
# The kit's block of commands that make the students' sheets, one for each
# lab, is the same in every language.
strip=$(block_after "<!-- teaching: students -->" "$source/docs/teaching.md")
for lab in "$source"/docs/lab*.md; do
    name=${lab#"$source"/}
    kit=$source/docs/teaching${name#docs/lab}
    [[ -f $kit ]] || { echo "$name has no kit: no ${kit#"$source"/}"; fail=1; continue; }
    [[ $(block_after "<!-- teaching: students -->" "$kit") == "$strip" ]] ||
        { echo "${kit#"$source"/}: its students' sheet command differs from docs/teaching.md's"; fail=1; }
    make=$(grep -F " $name > " <<< "$strip") ||
        { echo "docs/teaching.md: no command that makes the students' sheet of $name"; fail=1; continue; }
    sheet=$tmp/sheet.md made=${make##*> }
    (cd "$tmp" && mkdir -p docs && cp "$lab" "$name" && rm -f "$made" && bash -c "$make" && mv "$made" "$sheet")
    # Each heading, each question, each command and each run outside the
    # answers are kept.
    kept() {
        awk '/^<details>$/ { d = 1 } /^<\/details>$/ { d = 0 } !d' "$1" |
            grep -e '^#' -e '^<!-- lab run: ' -e '^\*\*\(What to run\|Predict\|Che cosa eseguire\|Prevedete\|[0-9]*\)\.\*\*' \
                || true
    }
    # The code blocks' lines, outside the answers, but for the outputs.
    commands() {
        awk '/^<details>$/ { d = 1 } /^<\/details>$/ { d = 0 } /^<!-- lab output: / { o = 1 }
            /^```/ { if (f) o = 0; f = !f; next } f && !d && !o' "$1"
    }
    diff <(kept "$lab"; commands "$lab") <(kept "$sheet"; commands "$sheet") --label "$name" --label "its students' sheet" ||
        { echo "the students' sheet of $name lost the lines shown"; fail=1; }
    if grep -n -e '<details>' -e '</details>' -e '<summary>' -e '<!-- lab output: ' "$sheet"; then
        echo "the students' sheet of $name keeps the answers' or the outputs' lines shown"; fail=1
    fi
    # No line of what the lab shows a run print, but the commands.
    outputs=$(grep -x '<!-- lab output: .* -->' "$lab" |
        while IFS= read -r marker; do block_after "$marker" "$lab"; done | grep -v -e '^\$ ' -e '^$' | sort -u)
    if grep -nxF -f <(printf '%s\n' "$outputs") "$sheet"; then
        echo "the students' sheet of $name shows these lines of the lab's outputs"; fail=1
    fi
    # The kit shows the picture in its own language.
    picture=states${name#docs/lab} picture=${picture%.md}.svg
    grep -qF "]($picture)" "$kit" || { echo "${kit#"$source"/} does not show $picture"; fail=1; }
    # The plan: each part of the lab in its order, with its minutes, and a
    # break of 5 minutes.
    paste <(printf '%s\n' "${counted[@]}") <(minutes "$lab" | cut -f 2) > "$tmp/counted"
    plan_of "$kit" 2> "$tmp/plan-errors" | awk -F '\t' '$2 != "" || $1 != 5' > "$tmp/plan"
    if [[ -s $tmp/plan-errors ]]; then sed "s|^|${kit#"$source"/}, |" "$tmp/plan-errors"; fail=1; fi
    diff -u "$tmp/counted" "$tmp/plan" --label "the parts of $name, with the minutes the rule counts" \
        --label "the plan of ${kit#"$source"/}" || fail=1
    [[ $(plan_of "$kit" 2> /dev/null | awk -F '\t' '$2 == ""' | paste -sd ' ') == 5$'\t' ]] ||
        { echo "${kit#"$source"/}: its plan has not one break of 5 minutes"; fail=1; }
done
exit $fail
