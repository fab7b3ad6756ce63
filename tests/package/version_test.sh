#!/bin/sh
# scripts/package-version in a scratch git history: every state of a checkout
# gets a version that dpkg sorts after the one before, so that each newer
# build installs as an upgrade; a fix to the changelog's text keeps the count.
#   version_test.sh SCRIPTS_DIR
set -eu
version_of=$1/package-version

work=$(mktemp -d /tmp/quorvane-version.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

repo=$work/repo
mkdir -p "$repo/debian"
git -C "$repo" init -q
git -C "$repo" config user.email test@example.org
git -C "$repo" config user.name test
commit() {
    git -C "$repo" add -A
    git -C "$repo" commit -q -m "$1"
}
entry() {
    printf 'quorvane-monitor (%s) unstable; urgency=medium\n\n  * %s\n\n -- T <t@example.org>  Thu, 17 Dec 2026 03:00:00 +0000\n\n' "$1" "$2"
}

echo one >"$repo/file"
commit "before any release"
entry 1.0 "First." >"$repo/debian/changelog"
commit "release 1.0"
at_release=$("$version_of" "$repo")
[ "$at_release" = 1.0 ] || fail "the release commit gives $at_release"

echo two >"$repo/file"
commit "one change"
one_later=$("$version_of" "$repo")
case $one_later in
    1.0+git1.g$(git -C "$repo" rev-parse --short=7 HEAD)) ;;
    *) fail "a commit after the release gives $one_later" ;;
esac

echo uncommitted >"$repo/file"
local_build=$("$version_of" "$repo")
case $local_build in
    "$one_later".local[0-9]*) ;;
    *) fail "uncommitted changes give $local_build" ;;
esac
git -C "$repo" checkout -q file

# Ten more commits: git10 must sort after git9 and after the local build.
i=0
while [ "$i" -lt 9 ]; do
    i=$((i + 1))
    echo "$i" >"$repo/file"
    commit "change $i"
done
ninth=$("$version_of" "$repo")
echo ten >"$repo/file"
commit "change 10"
tenth=$("$version_of" "$repo")

# A fix to the entry's wording does not restart the count.
entry 1.0 "First, worded better." >"$repo/debian/changelog"
commit "changelog wording"
reworded=$("$version_of" "$repo")
case $reworded in
    1.0+git12.*) ;;
    *) fail "rewording the changelog gives $reworded" ;;
esac

{ entry 1.1 "Second."; entry 1.0 "First, worded better."; } >"$repo/debian/changelog"
commit "release 1.1"
next_release=$("$version_of" "$repo")
[ "$next_release" = 1.1 ] || fail "the next release gives $next_release"

previous=
for version in "$at_release" "$one_later" "$local_build" "$ninth" "$tenth" "$reworded" "$next_release"; do
    if [ -n "$previous" ] && ! dpkg --compare-versions "$previous" lt "$version"; then
        fail "$previous does not sort before $version"
    fi
    previous=$version
done

[ "$("$version_of" --release "$repo")" = 1.1 ] || fail "--release gives $("$version_of" --release "$repo")"

# An export without git history builds the release itself.
export_dir=$work/export
mkdir -p "$export_dir/debian"
cp "$repo/debian/changelog" "$export_dir/debian/"
[ "$("$version_of" "$export_dir")" = 1.1 ] || fail "an export gives $("$version_of" "$export_dir")"

exit $status
