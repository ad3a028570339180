#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The picture of the process states: docs/states.svg is what Graphviz draws
# from docs/states.dot, with the command that the source gives, and it names
# every state and move that the lab shows.  Each state letter in it is one
# that a ps row in the lab shows.
# Usage: states.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/common.sh"
reason=$(missing dot graphviz)
[[ -z $reason ]] || skip "$reason"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
redraw=$(sed -n 's|^//   \(dot -Tsvg .*\)$|\1|p' "$source/docs/states.dot")
[[ -n $redraw ]] || { echo "docs/states.dot gives no dot command to redraw it"; exit 1; }
mkdir "$tmp/docs"
cp "$source/docs/states.dot" "$tmp/docs/"
(cd "$tmp" && bash -c "$redraw")
diff -u "$source/docs/states.svg" "$tmp/docs/states.svg" \
    --label docs/states.svg --label "redrawn by: $redraw" || fail=1

# The texts of the picture, as one line each.
text=$(sed -n 's/^<text[^>]*>\(.*\)<\/text>$/\1/p' "$source/docs/states.svg" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
for word in 'R$' 'S$' 'T$' 'Z$' running sleeping stopped zombie '<defunct>' \
    fork sleep exit _exit wait SIGSTOP SIGCONT SIGHUP adoption; do
    grep -q -- "^$word\|[ ,;(]$word" <<< "$text" ||
        { echo "docs/states.svg does not name \"${word%$}\""; fail=1; }
done

# The state letters, each of a box of its own, and the ps rows of the lab's
# outputs: PID, PPID, then the state with its flags.
for letter in $(grep -x '[A-Z]' <<< "$text"); do
    awk -v s="$letter" '
        /^<!-- lab output: / { out = 1; next }
        out && /^```/ { if (++fence == 2) { out = 0; fence = 0 }; next }
        out && $0 ~ "^ *[0-9]+ +[0-9]+ +" s { found = 1 }
        END { exit !found }' "$source/docs/lab.md" ||
        { echo "docs/states.svg names state $letter, which no ps row in docs/lab.md shows"; fail=1; }
done
exit $fail
