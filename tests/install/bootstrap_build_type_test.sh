#!/bin/sh
# scripts/bootstrap follows QUORVANE_BUILD_TYPE into an existing build: run on
# a small tree of its own (the real bootstrap script, a project with no
# targets, a driver registration that does nothing), so that only the
# configuration logic runs.
#   bootstrap_build_type_test.sh SOURCE_DIR
set -eu
source_dir=$1

tree=$(mktemp -d /tmp/quorvane-bootstrap.XXXXXX)
trap 'rm -rf "$tree"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir -p "$tree/scripts"
cp "$source_dir/scripts/bootstrap" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/register-driver"
chmod +x "$tree/scripts/register-driver"
printf 'cmake_minimum_required(VERSION 3.18)\nproject(bootstrap_probe NONE)\n' >"$tree/CMakeLists.txt"

build_type() {
    sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tree/build/CMakeCache.txt"
}

# run EXPECTED [TYPE]: bootstrap with QUORVANE_BUILD_TYPE=TYPE (unset when
# not given); the cache then holds EXPECTED.
run() {
    expected=$1
    if [ $# -eq 2 ]; then
        QUORVANE_BUILD_TYPE=$2 "$tree/scripts/bootstrap" >"$tree/out" 2>&1 || { cat "$tree/out" >&2; fail "bootstrap failed"; }
    else
        env -u QUORVANE_BUILD_TYPE "$tree/scripts/bootstrap" >"$tree/out" 2>&1 || { cat "$tree/out" >&2; fail "bootstrap failed"; }
    fi
    [ "$(build_type)" = "$expected" ] || fail "build type $(build_type), expected $expected (QUORVANE_BUILD_TYPE=${2:-unset})"
}

run RelWithDebInfo          # a new build: the default
run Debug Debug             # a changed type reconfigures the existing build
grep -q "RelWithDebInfo -> Debug" "$tree/out" || fail "bootstrap did not say it changed the build type"
run Debug                   # no type asked for: the build keeps its own
run Release Release
run Release Release         # the same type again: nothing to do, nothing said
[ ! -s "$tree/out" ] || fail "bootstrap printed for an unchanged build: $(cat "$tree/out")"
echo "bootstrap follows the build type"
