#!/bin/sh
# The Debian package as a new user meets it, on a fresh Debian 12 root
# (debootstrap minbase, where a policy-rc.d keeps services from starting):
# built by scripts/package in a throwaway root, leaving this machine's
# packages as they were, once with its own version and once as the previous
# build (a lower version), and checked by lintian. A fresh root as the
# building host runs scripts/package there and gains only the build
# dependencies: no test tool, no service, no listening socket. Then the
# previous build is installed with apt; the Firebird server and the agent
# started as their units would start them; two simulated access points added;
# one cycle stored; an upgrade to the new build that keeps the data, the
# settings and the edits made to them; remove; purge; a reinstall that finds
# the kept database. Then scripts/fb-server's change to the server's settings
# file and its undoing, on that root's server. Last, a second fresh root boots
# systemd, and the package runs there under its units: started on install,
# restarted by an upgrade, a backup taken while the agent runs restored as the
# operator's manual says, messages in the journal, stopped on remove.
#   tests/package/package_test.sh
# Runs as root. The roots live in a network namespace of their own, so that
# their servers and simulators never meet the host's on 127.0.0.1. The pristine
# root is cached by scripts/debian-root with the packages the copies download;
# the first run fetches them from Debian's mirror.
set -eu

# The root shares the host's kernel. In the host's PID namespace, the Firebird
# package's maintainer scripts, which stop "the" server by its program's path,
# stop the host's server too: start-stop-daemon --exec /usr/sbin/fbguard
# matches the host's guardian from inside the chroot, whose file has that path
# as well. In a PID namespace of its own the test sees only the processes it
# started, and every one of them ends with it.
if [ -z "${QUORVANE_PACKAGE_TEST_ID:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "FAIL: must run as root" >&2; exit 1; }
    QUORVANE_PACKAGE_TEST_ID=$$
    export QUORVANE_PACKAGE_TEST_ID
    exec unshare --pid --fork --mount --propagation private --mount-proc "$0" "$@"
fi

here=$(cd "$(dirname "$0")/../.." && pwd)
driver_name="Firebird/InterBase(r) driver for QuorvaneMonitor"
ns=quorvane-package-$QUORVANE_PACKAGE_TEST_ID
work=$(mktemp -d /var/tmp/quorvane-package-test.XXXXXX)
root=$work/root

log() {
    echo "package test: $*"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Whether the kernel's socket tables on standard input hold a listener on port $1.
listens_on() {
    hexport=$(printf '%04X' "$1")
    awk -v p=":$hexport" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }'
}
host_listens_on() {
    cat /proc/net/tcp /proc/net/tcp6 | listens_on "$1"
}

cleanup() {
    status=$?
    set +e
    # Everything this test started runs in its namespace: the root's server,
    # the agent, the simulators.
    if ip netns list 2>/dev/null | grep -q "^$ns\b"; then
        pids=$(ip netns pids "$ns")
        [ -z "$pids" ] || kill $pids 2>/dev/null
        i=0
        while [ -n "$(ip netns pids "$ns")" ] && [ "$i" -lt 50 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        pids=$(ip netns pids "$ns")
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
        ip netns delete "$ns"
    fi
    if mountpoint -q "$root/proc" 2>/dev/null; then
        umount "$root/proc" || umount -l "$root/proc"
    fi
    if grep -q " $work" /proc/mounts; then
        echo "package test: $work still has mounts; left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" -eq 0 ] || fail "must run as root"

# A command in the root, in its network namespace, with the clean
# environment a service or a fresh login has.
in_root() {
    ip netns exec "$ns" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# A command in the root $1 on the host's network, only for downloads from the mirror.
online_in() {
    chroot_dir=$1
    shift
    chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
in_root_online() {
    online_in "$root" "$@"
}

# ---- the packages: the new build, and the previous one with a lower version
log "building the packages in throwaway roots"
mkdir -p "$work/debs" "$work/previous"
host_packages=$(md5sum </var/lib/dpkg/status)
(cd "$work/debs" && "$here/scripts/package" --root >"$work/package.log" 2>&1) ||
    { cat "$work/package.log" >&2; fail "scripts/package failed"; }
grep -q "this machine gains no package" "$work/package.log" || fail "scripts/package does not say it builds apart"
for phase in "source copied" "build dependencies in place" "compiled and packaged"; do
    grep -Eq "^package: $phase \([0-9]+ s; [0-9]+ s in all\)$" "$work/package.log" ||
        fail "scripts/package does not time the phase \"$phase\": $(cat "$work/package.log")"
done
second=$(ls "$work/debs"/quorvane-monitor_*.deb)
second_version=$(dpkg-deb -f "$second" Version)
first_version="$second_version~previous"
(cd "$work/previous" && QUORVANE_PACKAGE_VERSION=$first_version "$here/scripts/package" --root >"$work/package-previous.log" 2>&1) ||
    { cat "$work/package-previous.log" >&2; fail "scripts/package of the previous build failed"; }
first=$(ls "$work/previous"/quorvane-monitor_*.deb)
[ "$(dpkg-deb -f "$first" Version)" = "$first_version" ] || fail "the previous build has the version $(dpkg-deb -f "$first" Version)"
dpkg --compare-versions "$first_version" lt "$second_version" || fail "$first_version does not sort before $second_version"
[ "$(md5sum </var/lib/dpkg/status)" = "$host_packages" ] || fail "building in a throwaway root changed this machine's packages"
log "built $(basename "$first") and $(basename "$second")"

log "lintian"
lintian_status=0
lintian --fail-on error "$first" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors in the package"

# ---- a fresh Debian 12 root as the host that builds the package: it gains
# the build dependencies and nothing that starts or listens. No policy keeps
# services from starting there, so that one a package started would show.
log "scripts/package --host on a fresh root"
builder=$work/builder
"$here/scripts/debian-root" copy "$builder" || fail "no Debian 12 root to build on"
mkdir -p "$builder/srv/quorvane-monitor"
(cd "$here" && tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - .) |
    tar -xf - -C "$builder/srv/quorvane-monitor"
started_services() {
    ls "$builder/etc/init.d" "$builder/etc/systemd/system/multi-user.target.wants" 2>/dev/null
}
services_before=$(started_services)
# The objects compiled above, where that root builds (the same path as in
# scripts/package's own root), so that it compiles only what changed.
mkdir -p "$builder/srv/package/src"
cp -a "$here"/build/package-root/src/obj-* "$builder/srv/package/src/"
mount -t proc proc "$builder/proc"
builder_status=0
online_in "$builder" sh -c 'cd /srv/quorvane-monitor && QUORVANE_PACKAGE_WORKDIR=/srv/package scripts/package --host /srv' \
    >"$work/builder.log" 2>&1 || builder_status=$?
# Whatever the build left running in that root (the test's PID namespace
# holds only the test's own processes).
builder_processes=
for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$builder" ] && builder_processes="$builder_processes $(cat "$proc/comm")"
done
umount "$builder/proc"
"$here/scripts/debian-root" keep "$builder"
[ "$builder_status" -eq 0 ] || { cat "$work/builder.log" >&2; fail "scripts/package --host failed on a fresh root"; }
ls "$builder/srv"/quorvane-monitor_*.deb >/dev/null 2>&1 || fail "scripts/package --host made no package"
grep -q "installing the build dependencies" "$work/builder.log" || fail "scripts/package --host installed nothing"
[ -z "$builder_processes" ] || fail "building left processes running:$builder_processes"
[ "$(started_services)" = "$services_before" ] ||
    fail "building installed services: $(started_services | tr '\n' ' ')"
for test_only in googletest libgtest-dev snmpsim snmpd python3-aiosmtpd chromium lintian debootstrap clang \
    firebird3.0-server; do
    online_in "$builder" dpkg-query -W -f='${Status}' "$test_only" 2>/dev/null | grep -q "install ok installed" &&
        fail "building installed $test_only"
done
rm -rf --one-file-system "$builder"

# ---- a fresh Debian 12 root to install on, where a policy keeps the
# package's own starts from happening.
"$here/scripts/debian-root" copy "$root" || fail "no Debian 12 root"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
ip netns add "$ns"
ip -n "$ns" link set lo up
cp "$first" "$second" "$root/tmp/"
first_in_root=/tmp/$(basename "$first")
second_in_root=/tmp/$(basename "$second")

log "downloading what the package depends on"
if ! in_root_online apt-get install -q -y --download-only "$first_in_root" >"$work/download.log" 2>&1; then
    # The cached package lists name versions the mirror no longer has.
    in_root_online apt-get update -q >>"$work/download.log" 2>&1
    in_root_online apt-get install -q -y --download-only "$first_in_root" >>"$work/download.log" 2>&1 ||
        { cat "$work/download.log" >&2; fail "could not download the dependencies"; }
fi
"$here/scripts/debian-root" keep "$root"

# A server the host runs (the test suite's own) must outlive everything below.
host_server=no
host_listens_on 3050 && host_server=yes

# ---- install
log "installing $(basename "$first")"
in_root apt-get install -q -y "$first_in_root" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install of the package failed"; }

unit=$root/lib/systemd/system/quorvaneagent.service
unit_value() {
    sed -n "s/^$2=//p" "$1" | tail -n 1
}
user=$(unit_value "$unit" User)
workdir=$(unit_value "$unit" WorkingDirectory)
command=$(unit_value "$unit" ExecStart)
pidfile=$(unit_value "$unit" PIDFile)
settings=$root/etc/quorvane-monitor/quorvaneagent.conf

in_root getent passwd "$user" >/dev/null || fail "no user $user"
settings_mode=$(in_root stat -c '%U %a' /etc/quorvane-monitor/quorvaneagent.conf)
[ "$settings_mode" = "$user 600" ] || fail "settings file: $settings_mode"
grep -qx "dbname = localhost:quorvanemonitor" "$settings" || fail "settings do not name the server"
grep -qx "user = quorvaneagent" "$settings" || fail "settings lack the login"
grep -Eqx "password = [0-9a-f]{32}" "$settings" || fail "settings lack a generated password"
# The installed file reads as installed settings, not as the example's
# instructions for making one.
head -n 1 "$settings" | grep -q "^# Settings of the agent" || fail "the settings begin: $(head -n 1 "$settings")"
grep -q "Copy to" "$settings" && fail "the installed settings tell how to make them"
# The install says what to do next: the console's password, its exact
# address, the way from another machine, where mail and retention are set.
for next_step in "quorvaneweb --set-password admin" "http://127.0.0.1:8080/" "ssh -L 8080:127.0.0.1:8080" \
    "tls_cert" "Settings page" "mail_to" "keep_signals_days" "/etc/quorvane-monitor/quorvaneagent.conf" \
    "man 7 quorvane-monitor"; do
    grep -qF "$next_step" "$work/install.log" || fail "the install's next steps lack \"$next_step\": $(cat "$work/install.log")"
done
password_line=$(grep '^password = ' "$settings")
if grep -q 'count_ap_timeouts' "$root/etc/quorvane-monitor/quorvaneagent.conf.example"; then
    grep -qx "count_ap_timeouts = yes" "$settings" || fail "settings do not count access point timeouts"
fi
grep -qF "${password_line#password = }" "$work/install.log" && fail "the install's output shows the password"
[ "$(in_root stat -c %U /usr/lib/quorvane-monitor/bin/../logs/)" = "$user" ] ||
    fail "the agent cannot write its logs/ directory"
# Spooling is on as installed: its state/ is the agent's alone.
grep -qx "spool = yes" "$settings" || fail "the installed settings do not spool"
[ "$(in_root stat -c '%U %a' /usr/lib/quorvane-monitor/bin/../state/)" = "$user 700" ] ||
    fail "the agent's state/ is not its own, mode 0700"
in_root test -e /usr/lib/quorvane-monitor/bin/../conf/quorvaneagent.conf ||
    fail "the agent cannot find its settings from bin/"
in_root odbcinst -q -d -n "$driver_name" | grep -qx "Driver=/usr/lib/quorvane-monitor/lib/libquorvaneodbc.so" ||
    fail "the ODBC driver is not registered"
grep -Eq '^quorvanemonitor = /var/lib/firebird/3.0/data/quorvanemonitor.fdb$' "$root/etc/firebird/3.0/databases.conf" ||
    fail "the alias is not registered"
database=$root/var/lib/firebird/3.0/data/quorvanemonitor.fdb
[ "$(in_root stat -c %U /var/lib/firebird/3.0/data/quorvanemonitor.fdb)" = firebird ] ||
    fail "the database does not belong to the server"
[ -L "$root/etc/systemd/system/multi-user.target.wants/quorvaneagent.service" ] || fail "the agent's unit is not enabled"
[ -L "$root/etc/systemd/system/multi-user.target.wants/firebird3.0.service" ] || fail "the server's unit is not enabled"
[ -f "$root/usr/share/man/man8/quorvaneagent.8.gz" ] || fail "no manual page"
[ -f "$root/usr/share/man/man7/quorvane-monitor.7.gz" ] || fail "no operator's manual"
[ -f "$root/usr/share/doc/quorvane-monitor/README.md.gz" ] || fail "no README"
for test_only in googletest snmpsim python3-aiosmtpd snmpd cmake; do
    in_root dpkg-query -W -f='${Status}' "$test_only" 2>/dev/null | grep -q "install ok installed" &&
        fail "the package pulled the test-only package $test_only"
done
grep -q "Restart=on-failure" "$unit" || fail "the unit does not restart the agent"
console_unit=$root/lib/systemd/system/quorvaneweb.service
console_settings=$root/etc/quorvane-monitor/quorvaneweb.conf
if [ -e "$root/usr/lib/quorvane-monitor/bin/quorvaneweb" ]; then
    console=yes
    [ "$(in_root stat -c '%U %a' /etc/quorvane-monitor/quorvaneweb.conf)" = "$user 600" ] ||
        fail "the console's settings are not the service user's alone"
    grep -qx "db_user = quorvaneweb" "$console_settings" || fail "the console's settings lack its login"
    grep -Eqx "db_password = [0-9a-f]{32}" "$console_settings" || fail "the console's settings lack a generated password"
    console_password=$(sed -n 's/^db_password = //p' "$console_settings")
    grep -qF "$console_password" "$work/install.log" && fail "the install's output shows the console's password"
    [ "$(unit_value "$console_unit" User)" = "$user" ] || fail "the console runs as another user than the agent"
    [ -L "$root/etc/systemd/system/multi-user.target.wants/quorvaneweb.service" ] || fail "the console's unit is not enabled"
else
    console=no
fi

# ---- the server and two access points, as a user would have them
listening() {
    ip netns exec "$ns" cat /proc/net/tcp /proc/net/tcp6 | listens_on "$1"
}
wait_for() {
    what=$1
    seconds=$2
    shift 2
    i=0
    until "$@"; do
        i=$((i + 1))
        [ "$i" -le $((seconds * 10)) ] || fail "$what within ${seconds}s"
        sleep 0.1
    done
}

start_server() {
    fbunit=$root/lib/systemd/system/firebird3.0.service
    rundir=$(unit_value "$fbunit" RuntimeDirectory)
    fbuser=$(unit_value "$fbunit" User)
    in_root sh -c "mkdir -p /run/$rundir && chown $fbuser:$fbuser /run/$rundir"
    in_root runuser -u "$fbuser" -- $(unit_value "$fbunit" ExecStart) ||
        fail "the Firebird server's unit command failed"
    wait_for "the Firebird server does not listen" 30 listening 3050
}
# Whether a process of that name runs in the namespace (the host's own
# server runs outside it and is never touched).
runs_in_namespace() {
    for pid in $(ip netns pids "$ns"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ] && return 0
    done
    return 1
}
stop_server() {
    for pid in $(ip netns pids "$ns"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = fbguard ] && kill "$pid"
    done
    wait_for "the Firebird server did not stop" 30 eval '! runs_in_namespace fbguard && ! runs_in_namespace firebird'
}

log "starting the root's Firebird server as its unit would"
start_server

# SQL as SYSDBA through the server, opened as the README tells a user to, in
# the root the command $1 enters (in_root when not given).
sysdba_sql() {
    ${1:-in_root} sh -c '. /etc/firebird/3.0/SYSDBA.password &&
        ISC_USER=SYSDBA ISC_PASSWORD=$ISC_PASSWORD isql-fb -q -b localhost:quorvanemonitor'
}
# The one value the query $1 answers, in the root $2 enters.
sql_value() {
    printf 'SET HEADING OFF;\n%s\n' "$1" | sysdba_sql "${2:-in_root}" | tr -d ' \n'
}

log "two simulated access points"
sim=$work/sim
mkdir -p "$sim/ap1/data" "$sim/ap1/cache" "$sim/ap2/data/1.3.6.1.6.1.1.0" "$sim/ap2/cache"
cp "$here/tests/data/snmpsim/ap1.snmprec" "$sim/ap1/data/public.snmprec"
cp "$here/tests/data/snmpsim/ap2.snmprec" "$sim/ap2/data/1.3.6.1.6.1.1.0/127.0.0.1.snmprec"
chmod 0755 "$work"
chmod -R a+rX "$sim"
chmod 0777 "$sim/ap1/cache" "$sim/ap2/cache"
ip netns exec "$ns" snmpsimd --data-dir="$sim/ap1/data" --cache-dir="$sim/ap1/cache" \
    --agent-udpv4-endpoint=127.0.0.1:16161 --process-user=nobody --process-group=nogroup \
    >"$sim/ap1.log" 2>&1 &
ip netns exec "$ns" snmpsimd --data-dir="$sim/ap2/data" --cache-dir="$sim/ap2/cache" \
    --agent-udpv4-endpoint=127.0.0.1:16162 \
    --v3-user=shaaes --v3-auth-key=shaaes-auth-phrase --v3-auth-proto=SHA \
    --v3-priv-key=shaaes-priv-phrase --v3-priv-proto=AES \
    --process-user=nobody --process-group=nogroup >"$sim/ap2.log" 2>&1 &
sim_answers() {
    ip netns exec "$ns" snmpget -r 0 -t 1 -v2c -c public 127.0.0.1:16161 1.3.6.1.2.1.2.2.1.6.3 >/dev/null 2>&1 &&
        ip netns exec "$ns" snmpget -r 0 -t 1 -v3 -l authPriv -u shaaes -a SHA -A shaaes-auth-phrase \
            -x AES -X shaaes-priv-phrase 127.0.0.1:16162 1.3.6.1.2.1.2.2.1.6.3 >/dev/null 2>&1
}
wait_for "the simulators do not answer" 60 sim_answers

# The two simulators as access points, with their desired levels (the
# inventory leaves out an access point that has none).
access_points_sql() {
    cat <<'EOF'
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity)
  VALUES ('00:3A:99:A1:00:03', '127.0.0.1:16161', 1, 'public');
INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpv3username, snmpv3securitylevel,
                          snmpv3authprot, snmpv3authpassphrase, snmpv3privprot, snmpv3privpassphrase)
  VALUES ('00:3A:99:B2:00:03', '127.0.0.1:16162', 3, 'shaaes', 3, 2, 'shaaes-auth-phrase',
          2, 'shaaes-priv-phrase');
INSERT INTO txlevels VALUES ('00:3A:99:A1:00:03', 1, 2, 2, 1, 3);
INSERT INTO txlevels VALUES ('00:3A:99:B2:00:03', 2, 4, 1, 3, 5);
COMMIT;
EOF
}
access_points_sql | sysdba_sql >/dev/null || fail "could not add the access points"

# ---- one cycle, run as the unit runs the agent
log "starting the agent as its unit would: $user in $workdir, $command"
in_root sh -c "cd '$workdir' && exec runuser -u '$user' -- $command" >"$work/agent.log" 2>&1 ||
    fail "the agent's start command failed: $(cat "$work/agent.log")"
polled() {
    [ "$(sql_value "SELECT COUNT(*) FROM accesspoints WHERE firmwareversion > '' AND apuptime > '';")" = 2 ] &&
        [ "$(sql_value "SELECT COUNT(DISTINCT apmacaddress) FROM signals;")" = 2 ]
}
wait_for "no cycle stored both access points ($(cat "$work/agent.log"))" 90 polled
supervisor=$(in_root cat "$pidfile") || fail "no pid file at $pidfile"
[ "$(stat -c %u "/proc/$supervisor")" = "$(in_root id -u "$user")" ] || fail "the agent does not run as $user"
kill "$supervisor"
wait_for "the agent did not end" 60 eval '! runs_in_namespace quorvaneagent'
signals=$(sql_value "SELECT COUNT(*) FROM signals;")
clients=$(sql_value "SELECT COUNT(*) FROM clients;")
log "one cycle stored $clients clients and $signals readings"

# ---- the web console, as its unit runs it, shows what the agent stored
if [ "$console" = yes ]; then
    log "the web console as its unit would run it"
    printf 'a console pass phrase\n' |
        in_root sh -c "cd '$(unit_value "$console_unit" WorkingDirectory)' && ./quorvaneweb --set-password admin" >"$work/set-password.log" 2>&1 ||
        fail "quorvaneweb --set-password failed"
    [ "$(in_root stat -c '%U %a' /etc/quorvane-monitor/quorvaneweb.conf)" = "$user 600" ] ||
        fail "--set-password took the console's settings from the service user"
    # The console rewrites its accounts itself, where its unit may write.
    [ "$(in_root stat -c '%U %a' /var/lib/quorvane-monitor/console/quorvaneweb.accounts)" = "$user 600" ] ||
        fail "the accounts file is not the service user's alone"
    : >"$work/console.log"
    in_root sh -c "cd '$(unit_value "$console_unit" WorkingDirectory)' &&
        exec runuser -u '$(unit_value "$console_unit" User)' -- $(unit_value "$console_unit" ExecStart)" \
        >"$work/console.log" 2>&1 &
    wait_for "the console does not listen ($(cat "$work/console.log"))" 30 listening 8080
    jar=$work/cookies
    ip netns exec "$ns" curl -s -f -c "$jar" -H 'Content-Type: application/json' \
        -d '{"user": "admin", "password": "a console pass phrase"}' http://127.0.0.1:8080/api/login >/dev/null ||
        fail "no login to the console"
    overview=$(ip netns exec "$ns" curl -s -f -b "$jar" http://127.0.0.1:8080/api/overview) ||
        fail "no overview from the console ($(cat "$work/console.log"))"
    for mac in 00:3A:99:A1:00:03 00:3A:99:B2:00:03; do
        case $overview in
            *"\"mac\": \"$mac\""* | *"\"mac\":\"$mac\""*) ;;
            *) fail "the console's overview lacks $mac: $overview" ;;
        esac
    done
    for pid in $(ip netns pids "$ns"); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = quorvaneweb ] && kill "$pid"
    done
    wait_for "the console did not stop" 30 eval '! runs_in_namespace quorvaneweb'
fi

# ---- upgrade, with the user's edits in the settings, from a database of the
# earlier schema (model a VARCHAR(8000), as made before it became a text blob)
log "upgrading to $(basename "$second")"
sysdba_sql >/dev/null <<'EOF' || fail "could not give the database the earlier schema"
ALTER TABLE accesspoints ADD model_v VARCHAR(8000); COMMIT;
UPDATE accesspoints SET model_v = model; COMMIT;
ALTER TABLE accesspoints DROP model; COMMIT;
ALTER TABLE accesspoints ALTER COLUMN model_v TO model; COMMIT;
ALTER TABLE accesspoints ALTER COLUMN model POSITION 12; COMMIT;
EOF
# ... and without the console's rollup of the history, as before it was made.
if [ "$console" = yes ]; then
    printf 'DROP TABLE signal_rollups; DROP TABLE signal_rollup_mark; COMMIT;\n' | sysdba_sql >/dev/null ||
        fail "could not drop the console's tables"
fi
model_type() {
    sql_value "SELECT f.rdb\$field_type FROM rdb\$relation_fields r JOIN rdb\$fields f ON f.rdb\$field_name = r.rdb\$field_source WHERE r.rdb\$relation_name = 'ACCESSPOINTS' AND r.rdb\$field_name = 'MODEL';"
}
[ "$(model_type)" = 37 ] || fail "the database did not get the earlier schema: $(model_type)"
models=$(sql_value "SELECT CAST(LIST(model, '|') AS VARCHAR(2000)) FROM (SELECT model FROM accesspoints ORDER BY apmacaddress);")
[ -n "$models" ] || fail "no models stored"
log "models before the upgrade: $models"
echo "# kept across upgrades" >>"$settings"
sed -i 's/^#driver = /# the driver: /' "$root/etc/quorvane-monitor/quorvaneagent.conf.example"
settings_before=$(cat "$settings")
[ "$console" = no ] || console_before=$(cat "$console_settings")
example_before=$(cat "$root/etc/quorvane-monitor/quorvaneagent.conf.example")
in_root apt-get install -q -y "$second_in_root" >"$work/upgrade.log" 2>&1 </dev/null ||
    { cat "$work/upgrade.log" >&2; fail "the upgrade failed"; }
grep -q "quorvane-monitor: could not" "$work/upgrade.log" && { cat "$work/upgrade.log" >&2; fail "the upgrade reports: $(grep "could not" "$work/upgrade.log")"; }
[ "$(in_root dpkg-query -W -f='${Version}' quorvane-monitor)" = "$second_version" ] ||
    fail "the upgrade did not install the new build"
grep -qF "upgraded from $first_version to $second_version" "$work/upgrade.log" || fail "the upgrade does not say so"
[ "$(cat "$settings")" = "$settings_before" ] || fail "the upgrade changed the settings file"
[ "$console" = no ] || [ "$(cat "$console_settings")" = "$console_before" ] ||
    fail "the upgrade changed the console's settings"
[ "$(cat "$root/etc/quorvane-monitor/quorvaneagent.conf.example")" = "$example_before" ] ||
    fail "the upgrade dropped an edit to a configuration file"
[ "$(sql_value "SELECT COUNT(*) FROM signals;")" = "$signals" ] || fail "the upgrade lost readings"
[ "$(model_type)" = 261 ] || fail "the upgrade did not bring the database to the current schema"
if [ "$console" = yes ]; then
    [ "$(sql_value "SELECT COUNT(*) FROM signal_rollup_mark;")" = 1 ] ||
        fail "the upgrade did not add the console's rollup tables"
    [ "$(sql_value "SELECT COUNT(*) FROM rdb\$user_privileges WHERE rdb\$user = 'QUORVANEWEB' AND rdb\$relation_name = 'SIGNAL_ROLLUPS' AND rdb\$privilege = 'I';")" = 1 ] ||
        fail "the upgrade did not grant the console its rollup tables"
fi
[ "$(sql_value "SELECT CAST(LIST(model, '|') AS VARCHAR(2000)) FROM (SELECT model FROM accesspoints ORDER BY apmacaddress);")" = "$models" ] ||
    fail "the schema upgrade lost the models"

# Set mode as the service user: the kept login and password still reach the data.
set_mode() {
    status=0
    in_root sh -c "cd '$workdir' && exec runuser -u '$user' -- ./quorvaneagent -s" >"$work/set.log" 2>&1 ||
        status=$?
    case $status in
        0 | 2 | 3) ;;
        *) fail "set mode as $user ended with $status: $(cat "$work/set.log")" ;;
    esac
}
set_mode

# ---- remove
log "apt-get remove"
in_root apt-get remove -q -y quorvane-monitor >"$work/remove.log" 2>&1 </dev/null ||
    { cat "$work/remove.log" >&2; fail "remove failed"; }
[ ! -e "$root/usr/lib/quorvane-monitor/bin/quorvaneagent" ] || fail "remove left the agent"
in_root odbcinst -q -d -n "$driver_name" >/dev/null 2>&1 && fail "remove left the driver registered"
[ "$(cat "$settings")" = "$settings_before" ] || fail "remove changed the settings"
in_root getent passwd "$user" >/dev/null || fail "remove took the user"
[ -e "$database" ] || fail "remove took the database"

# ---- purge: settings, alias, login and user go; the database stays
log "apt-get purge"
in_root apt-get purge -q -y quorvane-monitor >"$work/purge.log" 2>&1 </dev/null ||
    { cat "$work/purge.log" >&2; fail "purge failed"; }
[ ! -e "$root/etc/quorvane-monitor" ] || fail "purge left /etc/quorvane-monitor: $(ls -A "$root/etc/quorvane-monitor")"
[ ! -e "$root/var/lib/quorvane-monitor" ] || fail "purge left the agent's state directory"
in_root getent passwd "$user" >/dev/null && fail "purge left the user"
in_root getent group "$user" >/dev/null && fail "purge left the group"
grep -q quorvanemonitor "$root/etc/firebird/3.0/databases.conf" && fail "purge left the alias"
pristine=$(dpkg-deb --fsys-tarfile "$(ls "$root"/var/cache/apt/archives/firebird3.0-server_*.deb | tail -n 1)" |
    tar -xOf - ./etc/firebird/3.0/databases.conf)
[ "$(cat "$root/etc/firebird/3.0/databases.conf")" = "$pristine" ] ||
    fail "purge did not restore the server's alias file"
[ -e "$database" ] || fail "purge took the database"
grep -q "$(basename "$database") is kept" "$work/purge.log" || fail "purge does not say the database is kept"
grep -Ei "crontab|not executed|warning" "$work/purge.log" && fail "purge is not quiet: $(cat "$work/purge.log")"
logins() {
    printf "SET HEADING OFF;\nSELECT COUNT(*) FROM sec\$users WHERE sec\$user_name = '%s';\n" "$1" |
        { printf "CONNECT 'localhost:/var/lib/firebird/3.0/data/quorvanemonitor.fdb' USER 'SYSDBA' PASSWORD '%s';\n" \
            "$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$root/etc/firebird/3.0/SYSDBA.password")"; cat; } |
        in_root isql-fb -q -b | tr -d ' \n'
}
[ "$(logins QUORVANEAGENT)" = 0 ] || fail "purge left the agent's login"
[ "$(logins QUORVANEWEB)" = 0 ] || fail "purge left the console's login"

# ---- reinstall: the kept database and its data serve again, with a new login
log "reinstalling over the kept database"
in_root apt-get install -q -y "$second_in_root" >"$work/reinstall.log" 2>&1 </dev/null ||
    { cat "$work/reinstall.log" >&2; fail "the reinstall failed"; }
grep -q "quorvane-monitor: could not" "$work/reinstall.log" && fail "the reinstall reports: $(grep "could not" "$work/reinstall.log")"
[ "$(sql_value "SELECT COUNT(*) FROM signals;")" = "$signals" ] || fail "the reinstall lost readings"
[ "$(grep '^password = ' "$settings")" != "$password_line" ] || fail "the reinstall kept a dropped password"
set_mode

# ---- a first install where the server runs already (as on a machine with
# systemd): the database is made beside the running server
log "purging, removing the database, installing with the server running"
in_root apt-get purge -q -y quorvane-monitor >"$work/purge2.log" 2>&1 </dev/null ||
    { cat "$work/purge2.log" >&2; fail "the second purge failed"; }
rm "$database"
in_root apt-get install -q -y "$first_in_root" >"$work/install2.log" 2>&1 </dev/null ||
    { cat "$work/install2.log" >&2; fail "the install beside the running server failed"; }
grep -q "created the database" "$work/install2.log" || fail "no new database beside the running server"
[ "$(sql_value "SELECT COUNT(*) FROM signals;")" = 0 ] || fail "the new database is not empty"
set_mode

# ---- scripts/fb-server on this root's server: says what it changes in the
# server's settings file, and puts it back on stop.
log "scripts/fb-server"
stop_server
conf=$root/etc/firebird/3.0/firebird.conf
cp "$conf" "$work/firebird.conf.before"
cp "$here/scripts/fb-server" "$root/tmp/fb-server"
# localhost resolves to ::1 first here, where Debian's server would bind only there.
in_root /tmp/fb-server start >"$work/fb-start.log" 2>&1 || fail "fb-server start: $(cat "$work/fb-start.log")"
grep -q '^RemoteBindAddress = 127.0.0.1$' "$conf" || fail "fb-server start did not bind to 127.0.0.1"
grep -q "/etc/firebird/3.0/firebird.conf" "$work/fb-start.log" || fail "fb-server start did not say it changed the file"
listening 3050 || fail "fb-server's server does not listen"
# The agent's localhost:quorvanemonitor still reaches a server bound to
# 127.0.0.1 where localhost is ::1 first (the client tries each address).
set_mode
in_root /tmp/fb-server stop >"$work/fb-stop.log" 2>&1 || fail "fb-server stop: $(cat "$work/fb-stop.log")"
cmp -s "$conf" "$work/firebird.conf.before" || fail "fb-server stop did not restore firebird.conf"
grep -q "/etc/firebird/3.0/firebird.conf" "$work/fb-stop.log" || fail "fb-server stop did not say it restored the file"

# ---- a purge while the server is stopped drops the logins without it
log "purging with the server stopped"
listening 3050 && fail "the server still listens"
in_root apt-get purge -q -y quorvane-monitor >"$work/purge3.log" 2>&1 </dev/null ||
    { cat "$work/purge3.log" >&2; fail "the purge without a server failed"; }
grep -q "quorvane-monitor: could not" "$work/purge3.log" && fail "the purge without a server: $(cat "$work/purge3.log")"
embedded_logins=$(printf "SET HEADING OFF;\nSELECT COUNT(*) FROM sec\$users WHERE sec\$user_name STARTING WITH 'QUORVANE';\n" |
    in_root runuser -u firebird -- isql-fb -q -b -user SYSDBA /var/lib/firebird/3.0/data/quorvanemonitor.fdb | tr -d ' \n')
[ "$embedded_logins" = 0 ] || fail "the purge without a server left $embedded_logins logins"

# ---- under a running systemd: a second fresh root boots systemd as its init
# (PID 1 of a namespace of its own), and the package is installed there as on
# a real machine: the units start, restart and stop through systemctl, and the
# agent's messages reach the journal.
log "under systemd: a fresh root with systemd as its init"
sdroot=$work/sdroot
"$here/scripts/debian-root" copy "$sdroot" || fail "no second Debian 12 root"
online_in "$sdroot" apt-get install -q -y systemd systemd-sysv >"$work/systemd-install.log" 2>&1 </dev/null ||
    { cat "$work/systemd-install.log" >&2; fail "could not install systemd in the root"; }
"$here/scripts/debian-root" keep "$sdroot"
cp "$first" "$second" "$sdroot/var/tmp/"

# Nothing the root's systemd does may change the host's device nodes.
host_devices=$(stat -c '%n %a %U %G' /dev/null /dev/zero /dev/urandom /dev/tty /dev/console 2>/dev/null)

# systemd wants its API file systems and a cgroup tree of its own kind: the
# unified one where the host has only that, else the named and the unified
# hierarchies of a hybrid host.
if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
    cgroups='mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup"'
else
    cgroups='mount -t tmpfs -o mode=0755 cgroup "$r/sys/fs/cgroup"
        mkdir "$r/sys/fs/cgroup/systemd" "$r/sys/fs/cgroup/unified"
        mount -t cgroup -o none,name=systemd cgroup "$r/sys/fs/cgroup/systemd"
        mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup/unified"'
fi
ip netns exec "$ns" unshare --pid --fork --mount --uts --ipc --propagation private sh -ec "
    r=\$1
    mount --bind \"\$r\" \"\$r\"
    mount -t proc proc \"\$r/proc\"
    mount -t sysfs sysfs \"\$r/sys\"
    $cgroups
    mount -t tmpfs -o mode=0755 run \"\$r/run\"
    mount -t tmpfs -o mode=1777 tmp \"\$r/tmp\"
    # Device nodes of its own: systemd and its services change the modes of
    # the nodes they use, which must not reach the host's (a bind mount
    # would). No console: the host's is not the root's to take.
    mount -t tmpfs -o mode=0755,nosuid dev \"\$r/dev\"
    mknod -m 0666 \"\$r/dev/null\" c 1 3
    mknod -m 0666 \"\$r/dev/zero\" c 1 5
    mknod -m 0666 \"\$r/dev/full\" c 1 7
    mknod -m 0666 \"\$r/dev/random\" c 1 8
    mknod -m 0666 \"\$r/dev/urandom\" c 1 9
    mknod -m 0666 \"\$r/dev/tty\" c 5 0
    mkdir \"\$r/dev/pts\" \"\$r/dev/shm\"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts \"\$r/dev/pts\"
    ln -s pts/ptmx \"\$r/dev/ptmx\"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm \"\$r/dev/shm\"
    exec chroot \"\$r\" env -i container=quorvane-package-test /lib/systemd/systemd --system
" sh "$sdroot" </dev/null >"$work/systemd.log" 2>&1 &
booter=$!
init_pid() {
    init=$(awk '{ print $1 }' "/proc/$booter/task/$booter/children" 2>/dev/null)
    [ -n "$init" ] && [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ]
}
wait_for "systemd did not start ($(cat "$work/systemd.log"))" 30 init_pid
in_system() {
    nsenter -t "$init" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
system_up() {
    case $(in_system systemctl is-system-running 2>/dev/null) in
        running | degraded) return 0 ;;
    esac
    return 1
}
wait_for "systemd did not finish starting ($(cat "$work/systemd.log"))" 60 system_up

log "under systemd: installing $(basename "$first")"
in_system apt-get install -q -y "/var/tmp/$(basename "$first")" >"$work/sd-install.log" 2>&1 </dev/null ||
    { cat "$work/sd-install.log" >&2; fail "the install under systemd failed"; }
for unit_name in firebird3.0 quorvaneagent; do
    [ "$(in_system systemctl is-active "$unit_name")" = active ] ||
        fail "$unit_name is not running after the install: $(in_system systemctl status --no-pager "$unit_name" 2>&1)"
done
for unit_name in firebird3.0 quorvaneagent quorvaneweb; do
    [ "$(in_system systemctl is-enabled "$unit_name")" = enabled ] || fail "$unit_name is not enabled"
done
access_points_sql | sysdba_sql in_system >/dev/null || fail "could not add the access points under systemd"
# A restart starts a cycle at once, which finds the new access points.
in_system systemctl restart quorvaneagent || fail "systemctl restart quorvaneagent failed"
system_polled() {
    [ "$(sql_value "SELECT COUNT(DISTINCT apmacaddress) FROM signals;" in_system)" = 2 ]
}
i=0
until system_polled; do
    i=$((i + 1))
    [ "$i" -le 900 ] ||
        fail "no cycle under systemd stored both access points within 90s: $(in_system journalctl -u quorvaneagent --no-pager | tail -n 20)
$(in_system ps -ef)
$(printf 'SELECT COUNT(*) FROM signals;\nSELECT logmessage FROM logs;\nSELECT apmacaddress, apipaddress, timeouts FROM accesspoints;\n' | sysdba_sql in_system 2>&1 | tail -n 20)
simulators answer: $(sim_answers && echo yes || echo no)"
    sleep 0.1
done
main_pid=$(in_system systemctl show -p MainPID --value quorvaneagent)
[ "$(in_system ps -o user= -p "$main_pid" | tr -d ' ')" = "$user" ] || fail "the agent's unit does not run it as $user"

log "under systemd: upgrading to $(basename "$second")"
console_pid=$(in_system systemctl show -p MainPID --value quorvaneweb)
sd_settings_before=$(cat "$sdroot/etc/quorvane-monitor/quorvaneagent.conf")
in_system apt-get install -q -y "/var/tmp/$(basename "$second")" >"$work/sd-upgrade.log" 2>&1 </dev/null ||
    { cat "$work/sd-upgrade.log" >&2; fail "the upgrade under systemd failed"; }
[ "$(in_system dpkg-query -W -f='${Version}' quorvane-monitor)" = "$second_version" ] ||
    fail "the upgrade under systemd did not install the new build"
[ "$(in_system systemctl is-active quorvaneagent)" = active ] || fail "the agent is not running after the upgrade"
[ "$(in_system systemctl show -p MainPID --value quorvaneagent)" != "$main_pid" ] || fail "the upgrade did not restart the agent"
if [ "$console_pid" != 0 ]; then
    [ "$(in_system systemctl is-active quorvaneweb)" = active ] || fail "the console is not running after the upgrade"
    [ "$(in_system systemctl show -p MainPID --value quorvaneweb)" != "$console_pid" ] ||
        fail "the upgrade did not restart the console"
fi
[ "$(cat "$sdroot/etc/quorvane-monitor/quorvaneagent.conf")" = "$sd_settings_before" ] ||
    fail "the upgrade under systemd changed the settings"
main_pid=$(in_system systemctl show -p MainPID --value quorvaneagent)

# Backup and restore as the operator's manual has them: a backup taken while
# the agent runs; the readings lost after it; the restore into a new file put
# in place with the units stopped; the agent then stores into that database.
log "under systemd: backup while the agent runs, restore"
readings_at_backup=$(sql_value "SELECT COUNT(*) FROM signals;" in_system)
in_system sh -ec 'umask 077; mkdir -p /var/backups
    . /etc/firebird/3.0/SYSDBA.password
    ISC_USER=SYSDBA ISC_PASSWORD=$ISC_PASSWORD gbak -b localhost:quorvanemonitor /var/backups/quorvanemonitor.fbk' \
    >"$work/backup.log" 2>&1 || fail "the backup failed: $(cat "$work/backup.log")"
[ "$(in_system systemctl is-active quorvaneagent)" = active ] || fail "the agent stopped during the backup"
[ "$(in_system stat -c '%U %a' /var/backups/quorvanemonitor.fbk)" = "root 600" ] || fail "the backup is readable by others"
printf 'DELETE FROM signals;\nCOMMIT;\n' | sysdba_sql in_system >/dev/null || fail "could not lose the readings"
in_system sh -ec '. /etc/firebird/3.0/SYSDBA.password
    ISC_USER=SYSDBA ISC_PASSWORD=$ISC_PASSWORD gbak -c /var/backups/quorvanemonitor.fbk \
        localhost:/var/lib/firebird/3.0/data/quorvanemonitor-restored.fdb
    systemctl stop quorvaneweb quorvaneagent
    cd /var/lib/firebird/3.0/data
    mv quorvanemonitor.fdb quorvanemonitor.fdb.before-restore
    mv quorvanemonitor-restored.fdb quorvanemonitor.fdb
    systemctl start quorvaneagent quorvaneweb' >"$work/restore.log" 2>&1 ||
    fail "the restore failed: $(cat "$work/restore.log")"
restored=$(sql_value "SELECT COUNT(*) FROM signals;" in_system)
[ "$restored" -ge "$readings_at_backup" ] && [ "$readings_at_backup" -gt 0 ] ||
    fail "the restored database has $restored readings; the backup began with $readings_at_backup"
restored_at=$(in_system date +%s)
stored_after_restore() {
    [ "$(sql_value "SELECT COUNT(*) FROM signals WHERE readingtimestamp >= $restored_at;" in_system)" -gt 0 ]
}
wait_for "the agent stored nothing into the restored database: $(in_system journalctl -u quorvaneagent --no-pager | tail -n 10)" \
    90 stored_after_restore
main_pid=$(in_system systemctl show -p MainPID --value quorvaneagent)

# A restart in the middle of a cycle: the unit ends every process of the
# old start, and the new one's first cycle starts at once, so that no cycle
# of the old start may store after the restart began. Every cycle that
# reaches the database leaves its mark in spooledcycles (spooling is on as
# installed), so from then on each client has at most one reading per cycle
# that began since; a worker of the old start storing beside the new one
# would give its clients one more.
log "under systemd: a restart in the middle of a cycle"
in_system systemctl restart quorvaneagent || fail "systemctl restart quorvaneagent failed"
main_pid=$(in_system systemctl show -p MainPID --value quorvaneagent)
cycle_running() { in_system pgrep -P "$main_pid" -x quorvaneagent >/dev/null; }
wait_for "no cycle began after a restart" 30 cycle_running
restarted_at=$(in_system date +%s)
in_system systemctl restart quorvaneagent || fail "systemctl restart quorvaneagent in a cycle failed"
cycle_since_restart() {
    [ "$(sql_value "SELECT COUNT(*) FROM spooledcycles WHERE cycletimestamp >= $restarted_at AND cyclekey NOT LIKE 'outage-%';" in_system)" -gt 0 ] &&
        [ "$(sql_value "SELECT COUNT(*) FROM signals WHERE readingtimestamp > $restarted_at;" in_system)" -gt 0 ]
}
wait_for "no cycle completed after a restart in a cycle: $(in_system journalctl -u quorvaneagent --no-pager | tail -n 10)" \
    90 cycle_since_restart
doubled=$(sql_value "SELECT COUNT(*) FROM (SELECT clientmacaddress FROM signals WHERE readingtimestamp > $restarted_at
    GROUP BY clientmacaddress HAVING COUNT(*) > (SELECT COUNT(*) FROM spooledcycles
    WHERE cycletimestamp >= $restarted_at AND cyclekey NOT LIKE 'outage-%'));" in_system)
[ "$doubled" = 0 ] ||
    fail "a restart in a cycle stored readings of $doubled clients twice: $(in_system journalctl -u quorvaneagent --no-pager | tail -n 10)"
main_pid=$(in_system systemctl show -p MainPID --value quorvaneagent)

log "under systemd: the console"
printf 'a console pass phrase\n' |
    in_system sh -c 'cd /usr/lib/quorvane-monitor/bin && ./quorvaneweb --set-password admin' >"$work/sd-set-password.log" 2>&1 ||
    fail "quorvaneweb --set-password failed under systemd"
in_system systemctl restart quorvaneweb || fail "systemctl restart quorvaneweb failed"
wait_for "the console's unit does not listen ($(in_system journalctl -u quorvaneweb --no-pager 2>&1 | tail -n 5))" 30 listening 8080
ip netns exec "$ns" curl -s -f -c "$work/sd-cookies" -H 'Content-Type: application/json' \
    -d '{"user": "admin", "password": "a console pass phrase"}' http://127.0.0.1:8080/api/login >/dev/null ||
    fail "no login to the console's unit"
overview=$(ip netns exec "$ns" curl -s -f -b "$work/sd-cookies" http://127.0.0.1:8080/api/overview) ||
    fail "no overview from the console's unit"
case $overview in
    *00:3A:99:B2:00:03*) ;;
    *) fail "the console's unit does not show the access point: $overview" ;;
esac

log "under systemd: the journal"
# Without its database the agent reports the driver's diagnostics; they reach
# the journal, and its password does not.
in_system systemctl stop firebird3.0 || fail "systemctl stop firebird3.0 failed"
in_system systemctl restart quorvaneagent || fail "the agent's unit does not restart without its database"
agent_reported() {
    in_system journalctl -u quorvaneagent --no-pager -o cat | grep -q "diagnostics while running SQLDriverConnect"
}
wait_for "the journal lacks the agent's messages: $(in_system journalctl -u quorvaneagent --no-pager 2>&1 | tail -n 5)" 60 agent_reported
sd_password=$(sed -n 's/^password = //p' "$sdroot/etc/quorvane-monitor/quorvaneagent.conf")
[ -n "$sd_password" ] || fail "no password in the agent's settings under systemd"
in_system journalctl --no-pager -o cat | grep -qF "$sd_password" && fail "the journal shows the agent's password"
in_system systemctl start firebird3.0 || fail "systemctl start firebird3.0 failed"

log "under systemd: apt-get remove stops the units"
in_system apt-get remove -q -y quorvane-monitor >"$work/sd-remove.log" 2>&1 </dev/null ||
    { cat "$work/sd-remove.log" >&2; fail "remove under systemd failed"; }
for unit_name in quorvaneagent quorvaneweb; do
    [ "$(in_system systemctl is-active "$unit_name")" != active ] || fail "remove left $unit_name running"
done
in_system pgrep -x quorvaneagent >/dev/null && fail "remove left an agent process"
in_system pgrep -x quorvaneweb >/dev/null && fail "remove left a console process"
# The end of its init ends every process of that root.
kill -KILL "$init"
wait "$booter" 2>/dev/null || true
[ "$(stat -c '%n %a %U %G' /dev/null /dev/zero /dev/urandom /dev/tty /dev/console 2>/dev/null)" = "$host_devices" ] ||
    fail "the root's systemd changed the host's device nodes: $(stat -c '%n %a %U %G' /dev/null /dev/console)"

if [ "$host_server" = yes ]; then
    host_listens_on 3050 || fail "the host's Firebird server was stopped by the root's packages"
fi
log "passed"
