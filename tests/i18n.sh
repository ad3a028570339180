#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The translations are complete and current.  po4a, run on a copy of the
# source, brings every catalogue up to date with the English masters: then no
# entry may be fuzzy or untranslated, so that a changed English sentence fails
# here until it is translated again, and every file that po4a writes must be
# the one in the source.
# Usage: i18n.sh SOURCE_DIR
# needs: po4a po4a msgfmt gettext msgattrib gettext
set -euo pipefail
source=$1
. "$(dirname "$0")/common.sh"
needs_met
# English messages from the tools, and no complaint from perl about a locale
# that is not installed.
export LC_ALL=C.UTF-8

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$source"/po4a.cfg "$source"/po "$source"/man "$source"/docs "$copy"
touch "$copy/.before-po4a"
no_date() { grep -v '^"POT-Creation-Date: ' "$1"; }
fail=0
# --force: the copy's file times tell nothing of what changed.  Any word on
# standard error fails: po4a only warns, for one, when an addendum finds no
# place, and then goes on without it.
if ! (cd "$copy" && po4a --force po4a.cfg > .po4a.out 2> .po4a.err) || [[ -s $copy/.po4a.err ]]; then
    echo "po4a po4a.cfg:"
    cat "$copy/.po4a.out" "$copy/.po4a.err"
    fail=1
fi

for po in "$copy"/po/*.po; do
    stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1) || { echo "$stats"; fail=1; continue; }
    if [[ $stats == *fuzzy* || $stats == *untranslated* ]]; then
        echo "po/${po##*/} is incomplete: $stats"
        msgattrib --no-obsolete --only-fuzzy "$po" | sed -n '/^#[,|]/,/^$/p'
        msgattrib --no-obsolete --untranslated "$po" | sed -n '/^msgid/,/^$/p'
        fail=1
    fi
done

# Every file that po4a wrote but the template, which is not kept.  A
# catalogue takes the template's POT-Creation-Date, the minute of this very
# run, so that line alone tells nothing.
while IFS= read -r -d '' file; do
    name=${file#"$copy"/}
    diff -q -I '^"POT-Creation-Date: ' "$source/$name" "$file" > /dev/null && continue
    echo "$name is not what \`po4a po4a.cfg\` makes of the masters and the catalogues:"
    diff -u "$source/$name" "$file" --label "$name" --label "made by po4a" | head -n 40 || true
    fail=1
done < <(find "$copy" -type f -newer "$copy/.before-po4a" ! -name '*.pot' ! -name '.po4a.*' -print0)

# A translation keeps the master's code as it is: the page's examples, but
# for an italic placeholder, and the lab's code blocks, but for the comments
# of a C++ block, and the markers by which the docs and lab tests find them.  Its Markdown keeps the master's
# headings, lists and quotes, and no more: po4a wraps a translated paragraph
# anew, and a line that then starts with "+ " or "1. " would begin a list.
code() {
    case $1 in
    *.md) awk '/^<!-- /{print; next} /^```/{f = !f; cpp = f && /^```cpp/; print; next}
               cpp {sub(/ *\/\/.*/, "")} f; !f && match($0, /^(#+|[-+*>]|[0-9]+[.)]) /) {print substr($0, 1, RLENGTH)}' "$1" ;;
    *) awk '/^\.EX/{f = 1} f; /^\.EE/{f = 0}' "$1" | sed 's/\\fI[^\\]*\\fP/\\fI...\\fP/g' ;;
    esac
}
shopt -s nullglob
for translation in "$source"/man/*/*.1 "$source"/docs/lab.*.md "$source"/docs/teaching.*.md; do
    case $translation in
    */lab.*.md) master=docs/lab.md ;;
    */teaching.*.md) master=docs/teaching.md ;;
    *) master=man/${translation##*/} ;;
    esac
    name=${translation#"$source"/}
    diff -u <(code "$source/$master") <(code "$translation") --label "$master" --label "$name" ||
        { echo "$name: what it must keep as $master has it differs, as shown"; fail=1; }
done
# The checker's messages: each catalogue of po/proc_tree_check/ holds every
# message of its source, and no other, each one translated.
extract="xgettext --language=C++ --keyword=tr --keyword=N_ --keyword=tr_n:1,2 --keyword=trc:1c,2 --from-code=UTF-8 --no-location --sort-output"
merge="msgmerge --quiet --no-location --sort-output"
$extract -o "$copy/messages.pot" "$source"/checker/*.cpp "$source"/checker/*.hpp
for po in "$source"/po/proc_tree_check/*.po; do
    name=${po#"$source"/}
    $merge -o "$copy/merged.po" "$po" "$copy/messages.pot"
    if ! diff -u <(no_date "$po") <(no_date "$copy/merged.po") --label "$name" --label "made current"; then
        echo "$name is not current with the messages of checker/:"
        echo "  $extract -o messages.pot checker/*.cpp checker/*.hpp"
        echo "  $merge --update $name messages.pot"
        fail=1
    fi
    stats=$(msgfmt --check --statistics -o /dev/null "$copy/merged.po" 2>&1) || { echo "$stats"; fail=1; }
    [[ $stats != *fuzzy* && $stats != *untranslated* ]] || { echo "$name is incomplete: $stats"; fail=1; }
done
exit $fail
