#!/bin/sh
# scripts/upgrade-db on a database of the earlier schema (texts from the
# network as VARCHAR(8000), no console tables): the texts become blobs that
# keep their values and column positions, the agent's login may still write
# them, the console's rollup tables are added for its login, a second run
# changes nothing, and an upgrade cut short finishes when run again.
#   upgrade_test.sh SOURCE_DIR
set -eu
source_dir=$1
upgrade="$source_dir/scripts/upgrade-db"

work=$(mktemp -d /tmp/quorvane-upgrade.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# old_database PATH: the schema as it was before the texts became blobs and
# before the agent could mark alerts as mailed.
old_database() {
    {
        printf "SET SQL DIALECT 3;\n"
        printf "CREATE DATABASE '%s' PAGE_SIZE 16384 DEFAULT CHARACTER SET NONE;\n" "$1"
        sed -e 's/BLOB SUB_TYPE TEXT/VARCHAR(8000)/' -e 's/, UPDATE (emailed) ON alerts/ ON alerts/' \
            "$source_dir/agent/db/schema.sql"
    } | isql-fb -q -b -user SYSDBA >/dev/null
    isql-fb -q -b -user SYSDBA "$1" <<'SQL'
ALTER TABLE clients DROP reporteddatarate;
COMMIT;
INSERT INTO accesspoints (apmacaddress, model, firmwareversion, radio2clienttxlevel)
  VALUES ('00:3A:99:A1:00:03', 'AIR-AP1242AG-E-K9', '12.4(25d)JA1', 3);
INSERT INTO clients VALUES (1, 'o''hara', '00:3A:99:A1:00:03', 1, '00:1A:2B:3C:4D:5E',
  '10.0.0.1', 1, -50, 30, 54, 0, 0, 0, 'lab', 100);
COMMIT;
SQL
}

# value DB USER SQL: the one value the query yields.
value() {
    printf 'SET HEADING OFF;\n%s;\n' "$3" | isql-fb -q -user "$2" "$1" | awk 'NF { print; exit }' |
        sed 's/^ *//; s/ *$//'
}

types() {
    value "$1" SYSDBA "SELECT CAST(LIST(TRIM(r.rdb\$field_name) || ':' || f.rdb\$field_type || '@' ||
        r.rdb\$field_position, ' ') AS VARCHAR(200)) FROM rdb\$relation_fields r JOIN rdb\$fields f
        ON f.rdb\$field_name = r.rdb\$field_source
        WHERE r.rdb\$field_name IN ('MODEL', 'FIRMWAREVERSION', 'CLIENTNAME')" |
        tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//'
}

db="$work/old.fdb"
old_database "$db"
[ "$(types "$db")" = "CLIENTNAME:37@1 FIRMWAREVERSION:37@12 MODEL:37@11" ] ||
    fail "the earlier schema is not what this test expects: $(types "$db")"
# Older still: made before the console's index over one client's readings.
echo "DROP INDEX signals_client_time; COMMIT;" | isql-fb -q -b -user SYSDBA "$db"
# And before the gap records, the spool's marks and the health row.
echo "DROP TABLE gaps; DROP TABLE spooledcycles; DROP TABLE agenthealth; COMMIT;" |
    isql-fb -q -b -user SYSDBA "$db"

out=$("$upgrade" "$db") || fail "upgrade failed"
[ "$(printf '%s\n' "$out" | wc -l)" = 13 ] || fail "three columns changed, an index, six tables, the levels tables and two columns added, it says: $out"
[ "$(value "$db" SYSDBA "SELECT COUNT(*) FROM rdb\$indices WHERE rdb\$index_name = 'SIGNALS_CLIENT_TIME'")" = 1 ] ||
    fail "the index over one client's readings was not added"
[ "$(types "$db")" = "CLIENTNAME:261@1 FIRMWAREVERSION:261@12 MODEL:261@11" ] ||
    fail "types or positions after the upgrade: $(types "$db")"
[ "$(value "$db" SYSDBA "SELECT CAST(model || '|' || firmwareversion || '|' || radio2clienttxlevel AS VARCHAR(100)) FROM accesspoints")" = \
  "AIR-AP1242AG-E-K9|12.4(25d)JA1|3" ] || fail "access point values lost"
[ "$(value "$db" SYSDBA "SELECT CAST(clientname || '|' || ssid AS VARCHAR(100)) FROM clients")" = "o'hara|lab" ] ||
    fail "client name lost"

# The agent's login writes the new columns as its statements do: a text
# longer than the old columns held, and a positional client insert; and it
# marks alerts as mailed, records gaps, marks spooled cycles written (and
# deletes marks no longer needed) and
# keeps its health row.
long=$(head -c 9000 /dev/zero | tr '\0' 'm')
isql-fb -q -b -user quorvaneagent "$db" <<SQL || fail "the agent may no longer write the texts"
UPDATE accesspoints SET model='$long', firmwareversion='f' WHERE apmacaddress='00:3A:99:A1:00:03';
UPDATE clients SET clientname='$long' WHERE id = 1;
INSERT INTO clients VALUES ((SELECT MAX(id) FROM clients) + 1,'new','00:3A:99:A1:00:03',2,
  '00:1A:2B:3C:4D:5F','10.0.0.2',1,-50,30,54,0,0,0,'lab',100,109);
UPDATE clients SET reporteddatarate = 11 WHERE id = 1;
UPDATE alerts SET emailed = 1 WHERE alertid = 1001;
INSERT INTO gaps (kind, fromtimestamp, totimestamp, cyclecount, detail) VALUES ('spool_dropped', 1, 2, 3, 'x');
INSERT INTO spooledcycles VALUES ('c1', 1, 2);
DELETE FROM spooledcycles WHERE cycletimestamp < 1;
UPDATE agenthealth SET lastcompletecycle = 5, spooldepth = 1;
UPDATE accesspoints SET maxmessagesize = 1400 WHERE apmacaddress='00:3A:99:A1:00:03';
COMMIT;
SQL
[ "$(value "$db" quorvaneweb "SELECT CAST(kind || '|' || spooldepth AS VARCHAR(100)) FROM gaps, agenthealth")" = "spool_dropped|1" ] ||
    fail "the console cannot read the gap records and the health row"
# The console keeps the access points' names and the mail settings, which
# the agent reads.
isql-fb -q -b -user quorvaneweb "$db" <<'SQL' || fail "the console may not keep names and mail settings"
INSERT INTO ap_names VALUES ('00:3A:99:A1:00:03', 'Lobby', NULL);
INSERT INTO mail_settings (mailto) VALUES ('ops@site.test');
COMMIT;
SQL
[ "$(value "$db" quorvaneagent "SELECT CAST(apname || '|' || mailto AS VARCHAR(100)) FROM ap_names, mail_settings")" = \
  "Lobby|ops@site.test" ] || fail "the agent cannot read the names and the mail settings"
[ "$(value "$db" SYSDBA "SELECT CHAR_LENGTH(model) FROM accesspoints")" = 9000 ] || fail "model cut"
[ "$(value "$db" SYSDBA "SELECT maxmessagesize FROM accesspoints")" = 1400 ] || fail "message size"

# The console's login keeps its rollup of the signal history, from the start.
[ "$(value "$db" SYSDBA "SELECT watermark FROM signal_rollup_mark")" = 0 ] || fail "no watermark row"
isql-fb -q -b -user quorvaneweb "$db" <<'SQL' || fail "the console may not keep its rollup"
INSERT INTO signal_rollups VALUES ('00:1A:2B:3C:4D:5E', 600, '00:3A:99:A1:00:03', 1, -50, -50, -50, 30, 30, 30, 601, 601);
UPDATE signal_rollup_mark SET watermark = 1200;
DELETE FROM signal_rollups;
COMMIT;
SQL
[ "$(value "$db" SYSDBA "SELECT CAST(clientname AS VARCHAR(100)) FROM clients WHERE id = 2")" = new ] || fail "positional insert"
[ "$(value "$db" SYSDBA "SELECT CAST(LIST(reporteddatarate) AS VARCHAR(100)) FROM (SELECT reporteddatarate FROM clients ORDER BY id)")" = "11,109" ] ||
    fail "the reported data rate is not the last column, or the agent may not write it"

# The console marks an access point monitor-only and asks for levels to be
# applied; the agent reads the mark, takes the request and stores results.
isql-fb -q -b -user quorvaneweb "$db" <<'SQL' || fail "the console may not keep monitor-only marks and requests"
INSERT INTO monitoronly VALUES ('00:3A:99:A1:00:03');
INSERT INTO levelrequests (requestid, apmacaddress, requestedtimestamp)
  VALUES (NEXT VALUE FOR levelrequest_ids, '00:3A:99:A1:00:03', 1);
COMMIT;
SQL
isql-fb -q -b -user quorvaneagent "$db" <<'SQL' || fail "the agent may not take requests"
SELECT COUNT(*) FROM monitoronly;
UPDATE levelrequests SET startedtimestamp = 2, finishedtimestamp = 3, outcome = 'done';
INSERT INTO levelresults (requestid, levelcolumn, desiredlevel, sentlevel, result, readbacklevel)
  SELECT requestid, 'radio2txlevel', 3, 3, 'applied', 3 FROM levelrequests;
COMMIT;
SQL
[ "$(value "$db" quorvaneweb "SELECT CAST(outcome || '|' || result AS VARCHAR(100)) FROM levelrequests NATURAL JOIN levelresults")" = "done|applied" ] ||
    fail "the console cannot read a request's results"

out=$("$upgrade" "$db") || fail "second run failed"
[ -z "$out" ] || fail "a second run changed something: $out"

# Made with an earlier console: its tables, but no maximum message size.
echo "ALTER TABLE accesspoints DROP maxmessagesize; COMMIT;" | isql-fb -q -b -user SYSDBA "$db"
out=$("$upgrade" "$db") || fail "upgrade of an earlier console's database failed"
[ "$out" = "accesspoints.maxmessagesize: added" ] || fail "message size column: $out"
echo "UPDATE accesspoints SET maxmessagesize = 1000; COMMIT;" |
    isql-fb -q -b -user quorvaneagent "$db" || fail "the agent may not lower the message size"

# Cut short after the copy was made and the old column dropped.
db="$work/cut.fdb"
old_database "$db"
isql-fb -q -b -user SYSDBA "$db" <<'SQL'
ALTER TABLE clients ADD clientname_text BLOB SUB_TYPE TEXT;
COMMIT;
UPDATE clients SET clientname_text = clientname;
COMMIT;
ALTER TABLE clients DROP clientname;
COMMIT;
SQL
"$upgrade" "$db" >/dev/null || fail "upgrade after a cut failed"
[ "$(types "$db")" = "CLIENTNAME:261@1 FIRMWAREVERSION:261@12 MODEL:261@11" ] ||
    fail "types or positions after a cut: $(types "$db")"
[ "$(value "$db" SYSDBA "SELECT CAST(clientname AS VARCHAR(100)) FROM clients")" = "o'hara" ] || fail "name lost after a cut"

# Cut short before the watermark row was written.
echo "DELETE FROM signal_rollup_mark; COMMIT;" | isql-fb -q -b -user SYSDBA "$db"
"$upgrade" "$db" >/dev/null || fail "upgrade without a watermark row failed"
[ "$(value "$db" SYSDBA "SELECT COUNT(*) FROM signal_rollup_mark WHERE watermark = 0")" = 1 ] ||
    fail "the watermark row did not come back"

# The maximum message size without the rollup, as a database whose console
# tables were dropped: the rollup comes back, the column stays as it was.
db="$work/no-rollup.fdb"
"$source_dir/scripts/create-db" "$db" >/dev/null 2>&1 || fail "create-db failed"
echo "UPDATE accesspoints SET maxmessagesize = 900; DROP TABLE signal_rollups; DROP TABLE signal_rollup_mark; COMMIT;" |
    isql-fb -q -b -user SYSDBA "$db" || fail "could not drop the rollup"
"$upgrade" "$db" >/dev/null || fail "upgrade of a database without the rollup failed"
[ "$(value "$db" SYSDBA "SELECT watermark FROM signal_rollup_mark")" = 0 ] || fail "the rollup did not come back"

"$upgrade" "$work/missing.fdb" 2>/dev/null && fail "a missing database counts as upgraded"
echo "upgrade-db: ok"
