#!/bin/sh
# Every manual page lints without warnings and, rendered as users read it
# (man -l) and as mandoc renders it, still holds the texts listed in
# <page>.texts beside this script. Lint alone misses words that the
# formatter takes for macros (a "No" or "Ns" at the start of an argument):
# they vanish from the output without a warning.
#   render_test.sh MAN_DIR TEXTS_DIR
set -eu
# The pages and their lists hold typographic quotes: every tool here (col
# and grep included) must read UTF-8, whatever locale the caller has.
export LC_ALL=C.UTF-8
man_dir=$1
texts_dir=$2

work=$(mktemp -d /tmp/quorvane-man.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# One line of text, overstrikes gone and every run of white space a single
# blank, so that a listed text matches however a block wraps it.
flatten() {
    col -b | tr -s ' \t\n' '   '
}

pages=0
for page in "$man_dir"/*.[1-9]; do
    pages=$((pages + 1))
    name=$(basename "$page")
    texts="$texts_dir/$name.texts"
    if [ ! -f "$texts" ]; then
        fail "$name has no list of texts that must survive ($texts)"
        continue
    fi
    mandoc -T lint -W warning "$page" >"$work/lint" 2>&1 || fail "$name: mandoc lint: $(cat "$work/lint")"
    # A wide page keeps paragraphs on one line: nothing is hyphenated.
    MANWIDTH=1000 man -l "$page" 2>"$work/man.err" | flatten >"$work/man.txt" ||
        fail "$name: man -l failed"
    [ -s "$work/man.err" ] && fail "$name: man -l warns: $(cat "$work/man.err")"
    mandoc -T utf8 -O width=1000 "$page" | flatten >"$work/mandoc.txt" ||
        fail "$name: mandoc failed"
    while IFS= read -r text; do
        case $text in ''|'#'*) continue ;; esac
        for renderer in man mandoc; do
            grep -qF -- "$text" "$work/$renderer.txt" || fail "$name ($renderer): missing \"$text\""
        done
    done <"$texts"
done
[ "$pages" -gt 0 ] || fail "no manual pages in $man_dir"
exit $status
