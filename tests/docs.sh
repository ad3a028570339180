#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The manual page lints clean, and the example runs in the README and the page
# are what the program really prints, with its PIDs renamed 4100, 4101, 4102.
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

# One real run (a pipe: the order of a file), in UTF-8 and with the example PIDs.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$program" | iconv -f ISO-8859-1 -t UTF-8 > "$tmp/run"
read -r parent first second < <(sed -n \
    -e 's/^Io sono il padre e il mio pid è: \([0-9]*\)$/\1/p' \
    -e 's/^I pid dei miei figli sono \([0-9]*\)  e  \([0-9]*\)$/\1 \2/p' "$tmp/run" | paste -sd ' ')
sed -E "s/\b$parent\b/@P@/g; s/\b$first\b/@F@/g; s/\b$second\b/@S@/g" "$tmp/run" |
    sed 's/@P@/4100/g; s/@F@/4101/g; s/@S@/4102/g' > "$tmp/file"
# On a terminal the parent's three lines come first.
{ tail -n 3 "$tmp/file"; head -n 8 "$tmp/file"; } > "$tmp/terminal"

# The README's code block after the marker, less its command line.
readme_example() {
    awk -v m="<!-- example: $1 -->" '$0 == m {s=1; next} s && /^```/ {n++; if (n == 2) exit; next} s && n == 1' \
        "$source/README.md" | tail -n +2
}
# The page's .EX block after the given command line.
page_example() {
    c=$1 awk '$0 == ENVIRON["c"] {s=1; next} s && /^\.EE/ {exit} s' "$page" | sed 's/\\(`e/è/g'
}
compare() {
    diff -u "$tmp/$2" - --label "real run ($2)" --label "$1" || fail=1
}
compare "README, terminal example" terminal < <(readme_example terminal)
compare "README, file example" file < <(readme_example file)
compare "manual page, terminal example" terminal < <(page_example '$ \fBproc_tree\fP')
compare "manual page, file example" file < <(page_example '$ \fBproc_tree > tree.txt; cat tree.txt\fP')
exit $fail
