#!/bin/sh
# An installation tree from `cmake --install`, used as an operator would:
# its manual pages render cleanly, its templates name the tree, its
# create-db makes a database, and its agent runs from bin/ with the installed
# driver (registered in a private odbcinst.ini, so the system's stays as is).
#   install_test.sh SOURCE_DIR BINARY_DIR
set -eu
source_dir=$1
binary_dir=$2

root=$(mktemp -d /tmp/quorvane-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
prefix="$root/quorvane"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$binary_dir" --prefix "$prefix" >/dev/null

for path in bin/quorvaneagent bin/quorvanesetup lib/libquorvaneodbc.so \
            conf/quorvaneagent.conf.example share/quorvane/schema.sql \
            share/quorvane/create-db share/quorvane/quorvaneagent.service \
            share/quorvane/odbcinst.ini share/man/man8/quorvaneagent.8 \
            share/man/man8/quorvanesetup.8; do
    [ -e "$prefix/$path" ] || fail "$path not installed"
done
[ -d "$prefix/logs" ] || fail "logs/ not installed"

for page in quorvaneagent quorvanesetup; do
    mandoc -T lint -W warning "$prefix/share/man/man8/$page.8" || fail "$page.8 has warnings"
done

unit="$prefix/share/quorvane/quorvaneagent.service"
# The supervisor tells systemd when it is ready and alive; stopping ends
# every process of the agent, so no worker outlives a restart.
grep -qx "Type=notify" "$unit" || fail "unit is not of type notify"
grep -q "^WatchdogSec=" "$unit" || fail "unit has no watchdog"
grep -qx "KillMode=control-group" "$unit" || fail "unit leaves processes behind at a stop"
grep -qx "PIDFile=$prefix/logs/quorvaneagent.pid" "$unit" || fail "unit PIDFile"
grep -qx "WorkingDirectory=$prefix/bin" "$unit" || fail "unit WorkingDirectory"
grep -qx "ExecStart=$prefix/bin/quorvaneagent -p" "$unit" || fail "unit ExecStart"
if command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze verify "$unit" || fail "systemd-analyze finds fault with the unit"
fi
grep -qx "Driver = $prefix/lib/libquorvaneodbc.so" "$prefix/share/quorvane/odbcinst.ini" ||
    fail "odbcinst template names another driver"

# A staged install, as packaging does, writes below DESTDIR only, and its
# templates name the live paths the programs will have.
live="$root/live"
stage="$root/stage"
DESTDIR="$stage" cmake --install "$binary_dir" --prefix "$live" >/dev/null
[ ! -e "$live" ] || fail "a staged install wrote into the live prefix"
for path in bin/quorvaneagent lib/libquorvaneodbc.so conf/quorvaneagent.conf.example \
            share/quorvane/quorvaneagent.service share/quorvane/odbcinst.ini; do
    [ -e "$stage$live/$path" ] || fail "$path not staged"
done
grep -qx "Driver = $live/lib/libquorvaneodbc.so" "$stage$live/share/quorvane/odbcinst.ini" ||
    fail "staged odbcinst template does not name the live driver"
grep -qx "ExecStart=$live/bin/quorvaneagent -p" "$stage$live/share/quorvane/quorvaneagent.service" ||
    fail "staged unit does not name the live agent"

"$prefix/share/quorvane/create-db" "$root/quorvanemonitor.fdb" || fail "installed create-db"

# The installed agent, run from bin/ with a settings file in conf/.
mkdir -p "$root/odbc"
cp "$prefix/share/quorvane/odbcinst.ini" "$root/odbc/odbcinst.ini"
cat > "$prefix/conf/quorvaneagent.conf" <<CONF
# written by the installation test
dbname = $root/quorvanemonitor.fdb
user = quorvaneagent
CONF
chmod 600 "$prefix/conf/quorvaneagent.conf"
status=0
(cd "$prefix/bin" && env -u QUORVANE_DB_NAME -u QUORVANE_DB_USER -u QUORVANE_DB_PASSWORD \
    -u QUORVANE_DB_DRIVER ODBCSYSINI="$root/odbc" ./quorvaneagent -s) >"$root/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$root/out" >&2; fail "installed agent in set mode ended with $status"; }
[ ! -s "$root/out" ] || { cat "$root/out" >&2; fail "set mode on an empty inventory printed something"; }
echo "installation tree works"
