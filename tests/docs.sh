#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The manual page lints clean, and the example runs in the README and the page
# are what the program really prints, with its PIDs renamed 4100, 4101, 4102,
# and what ps shows of it while it runs.
# Usage: docs.sh PROC_TREE SOURCE_DIR
set -euo pipefail
program=$1 source=$2
page=$source/man/proc_tree.1
fail=0

warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || { echo "groff: $warnings"; fail=1; }
if command -v mandoc >/dev/null; then
    warnings=$(mandoc -T lint "$page" 2>&1) || true
    [[ -z $warnings ]] || { echo "mandoc: $warnings"; fail=1; }
elif [[ ${CI:-} == true ]]; then
    echo "mandoc is missing"; fail=1
else
    echo "mandoc not installed (Debian package mandoc): page not linted with it"
fi

# The README's code block after the marker, commands and all; its ps command.
readme_block() {
    awk -v m="<!-- example: $1 -->" '$0 == m {s=1; next} s && /^```/ {n++; if (n == 2) exit; next} s && n == 1' \
        "$source/README.md"
}
ps_command() { readme_block "ps at $1" | sed -nE 's/^\$ ((sleep [0-9]+; )?ps .*)/\1/p'; }

# One real run into a file, looked at from outside at about 1 s and 7 s with
# the README's own ps commands, given the parent's PID as pgrep would find it.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$program" > "$tmp/raw" &
p=$!
p=$p bash -c "sleep 1; $(ps_command '1 s')" > "$tmp/ps-1s"
p=$p bash -c "$(ps_command '7 s')" > "$tmp/ps-7s"
wait "$p"

# The run in UTF-8, and everything with the example PIDs; 4000 is this shell.
iconv -f ISO-8859-1 -t UTF-8 < "$tmp/raw" > "$tmp/run"
read -r parent first second < <(sed -n \
    -e 's/^Io sono il padre e il mio pid è: \([0-9]*\)$/\1/p' \
    -e 's/^I pid dei miei figli sono \([0-9]*\)  e  \([0-9]*\)$/\1 \2/p' "$tmp/run" | paste -sd ' ')
rename() {
    sed -E "s/\b$parent\b/@P@/g; s/\b$first\b/@F@/g; s/\b$second\b/@S@/g; s/\b$$\b/@B@/g" |
        sed 's/@P@/4100/g; s/@F@/4101/g; s/@S@/4102/g; s/@B@/4000/g'
}
rename < "$tmp/run" > "$tmp/file"
# On a terminal the parent's three lines come first.
{ tail -n 3 "$tmp/file"; head -n 8 "$tmp/file"; } > "$tmp/terminal"
# Of ps's rows, only what stays from run to run: the header, each process, its
# parent and its state letter (not the elapsed time, the command or the +).
ps_rows() { awk 'NR == 1 {print; next} {print $1, $2, substr($3, 1, 1)}'; }
for at in 1s 7s; do
    rename < "$tmp/ps-$at" | ps_rows > "$tmp/ps at $at"
done

# The README's code block after the marker, less its command lines.
readme_example() { readme_block "$1" | grep -v '^\$ '; }
# The page's .EX block from the given command line on, less its command lines.
page_example() {
    c=$1 awk '$0 == ENVIRON["c"] {s=1; next} s && /^\.EE/ {exit} s' "$page" | sed 's/\\(`e/è/g' |
        grep -v '^\$ '
}
compare() {
    diff -u "$tmp/$2" - --label "real run ($2)" --label "$1" || fail=1
}
compare "README, terminal example" terminal < <(readme_example terminal)
compare "README, file example" file < <(readme_example file)
compare "README, ps at 1 s" "ps at 1s" < <(readme_example "ps at 1 s" | ps_rows)
compare "README, ps at 7 s" "ps at 7s" < <(readme_example "ps at 7 s" | ps_rows)
compare "manual page, terminal example" terminal < <(page_example '$ \fBproc_tree\fP')
compare "manual page, file example" file < <(page_example '$ \fBproc_tree > tree.txt; cat tree.txt\fP')
compare "manual page, ps at 1 s" "ps at 1s" < <(page_example '$ \fBp=$(pgrep \-xo proc_tree)\fP' | ps_rows)
compare "manual page, ps at 7 s" "ps at 7s" < <(
    page_example '$ \fBsleep 6; ps \-o pid,ppid,stat,etime,args \-\-forest \-p "$p" \-\-ppid "$p"\fP' |
        ps_rows)
exit $fail
