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
#   every question and experiment and loses every answer.
# - The kit's plan names every experiment of its lab, in the lab's words.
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
    [docs/states.it]="esecuzione addormentato fermato zombie <defunct> adozione"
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
    # Each question, each experiment's heads and each run are kept: the
    # lines that start in bold, and the runs' markers.
    kept() { grep -e '^<!-- lab run: ' -e '^\*\*[^*]*\*\*' "$1"; }
    diff <(kept "$lab") <(kept "$sheet") --label "$name" --label "its students' sheet" ||
        { echo "the students' sheet of $name lost the lines shown"; fail=1; }
    if grep -n -e '<details>' -e '</details>' -e '<summary>' "$sheet"; then
        echo "the students' sheet of $name keeps the answers' lines shown"; fail=1
    fi
    # The kit shows the picture in its own language.
    picture=states${name#docs/lab} picture=${picture%.md}.svg
    grep -qF "]($picture)" "$kit" || { echo "${kit#"$source"/} does not show $picture"; fail=1; }
    # The experiments, "## N. Title", each named in the plan as "**N. Title**".
    while IFS= read -r title; do
        grep -qF "**$title**" "$kit" || { echo "${kit#"$source"/}: its plan does not name experiment \"$title\""; fail=1; }
    done < <(sed -n 's/^## \([0-9][0-9]*\. .*\)$/\1/p' "$lab")
done
exit $fail
