-- The web console's own tables (Firebird 3), beside the agent's schema.
-- scripts/create-db runs this after agent/db/schema.sql; scripts/upgrade-db
-- adds what an older database lacks.
--
-- signal_rollups sums up the signal history per client, access point and
-- aligned 10-minute bucket (bucketstart a multiple of 600 seconds since
-- 1970), so that a month's chart reads a few thousand rows stored together
-- instead of readings scattered over every page of signals. Only the console
-- writes it, for buckets that have settled, and it is exactly the readings
-- of signals below signal_rollup_mark.watermark (the console keeps both in
-- step in one transaction). rssisum and snrsum let an average be taken over
-- any run of buckets; first- and lastreading keep a roam inside a bucket
-- visible. A NULL access point in signals is kept as ''.
--
-- accesspoints.maxmessagesize is the largest answer, in bytes of UDP
-- payload, that the agent's requests to the access point may call for; NULL
-- for the default of 1,472 (one Ethernet frame without fragments). The
-- operator sets it; the agent lowers it when the access point refuses an
-- answer as too big, so the agent may update it as well.
--
-- ap_names gives an access point a name and a location for people (pages,
-- alert mail, /metrics labels); the MAC stays its key. Texts are UTF-8 of at
-- most 100 characters (400 bytes); an access point without a row has
-- neither. The row goes with its access point.
--
-- mail_settings holds the alert mail settings set in the console, one row;
-- NULL for a value the console leaves unset. The agent reads it every
-- cycle; its own settings file and environment win where they set a value.

SET SQL DIALECT 3;
-- Both tables are made in one transaction: an upgrade cut short leaves
-- neither, and runs whole again.
SET AUTODDL OFF;

CREATE TABLE signal_rollups (
  clientmacaddress  VARCHAR(17) NOT NULL,
  bucketstart       INTEGER NOT NULL,
  apmacaddress      VARCHAR(17) NOT NULL,
  readings          INTEGER NOT NULL,
  rssimin           INTEGER,
  rssimax           INTEGER,
  rssisum           BIGINT,
  snrmin            INTEGER,
  snrmax            INTEGER,
  snrsum            BIGINT,
  firstreading      INTEGER NOT NULL,
  lastreading       INTEGER NOT NULL,
  -- One client over a time range: a range scan of this key.
  CONSTRAINT signal_rollups_key PRIMARY KEY (clientmacaddress, bucketstart, apmacaddress)
);
-- Buckets whose readings the agent has pruned are found by time.
CREATE INDEX signal_rollups_time ON signal_rollups (bucketstart);

-- Every reading stamped before watermark (a multiple of 600) is in
-- signal_rollups; one row. A console claims the next stretch by moving the
-- watermark from the value it read, so two consoles never sum the same one.
CREATE TABLE signal_rollup_mark (
  watermark  INTEGER NOT NULL
);
COMMIT;
SET AUTODDL ON;
INSERT INTO signal_rollup_mark SELECT 0 FROM rdb$database
  WHERE NOT EXISTS (SELECT 1 FROM signal_rollup_mark);
COMMIT;
ALTER TABLE accesspoints ADD maxmessagesize INTEGER;
COMMIT;
GRANT UPDATE (maxmessagesize) ON accesspoints TO USER quorvaneagent;
COMMIT;
-- Tables added after the rollup, each of which scripts/upgrade-db adds on
-- its own when missing: this line ends what it runs of this file.
CREATE TABLE ap_names (
  apmacaddress  VARCHAR(17) NOT NULL PRIMARY KEY
                REFERENCES accesspoints (apmacaddress) ON DELETE CASCADE,
  apname        VARCHAR(400),
  aplocation    VARCHAR(400)
);
CREATE TABLE mail_settings (
  mailto            VARCHAR(2000),
  mailcc            VARCHAR(2000),
  mailsender        VARCHAR(254),
  mailserver        VARCHAR(255),
  mailport          INTEGER,
  updatedtimestamp  INTEGER
);
COMMIT;
GRANT SELECT ON ap_names TO USER quorvaneagent;
GRANT SELECT ON mail_settings TO USER quorvaneagent;
COMMIT;

-- levels: begin (scripts/upgrade-db adds this block on its own)
-- Transmit power from the console. An access point in monitoronly is polled
-- while its radios are left as they are: set mode and apply-now requests
-- send it no levels. It keeps its txlevels row, without which the agent
-- would not poll it, with the levels last seen in effect (NULL when none
-- was seen), so that an agent that knows nothing of monitoronly sends the
-- radios what they already use.
--
-- levelrequests: "apply the desired levels now", recorded by the console and
-- taken by the agent between two cycles. Waiting while startedtimestamp is
-- NULL, done once finishedtimestamp is set, with a sentence in outcome; one
-- levelresults row per transmit-power object says what its SET did
-- (applied, fallback, refused, no answer, failed, not sent), the level sent
-- and the level read back afterwards (NULL when the access point could not
-- be read back). levelcolumn is the accesspoints column of the level.
CREATE TABLE monitoronly (
  apmacaddress  VARCHAR(17) NOT NULL PRIMARY KEY
);
CREATE SEQUENCE levelrequest_ids;
CREATE TABLE levelrequests (
  requestid           INTEGER NOT NULL PRIMARY KEY,
  apmacaddress        VARCHAR(17) NOT NULL,
  requestedby         VARCHAR(64),
  requestedtimestamp  INTEGER NOT NULL,
  startedtimestamp    INTEGER,
  finishedtimestamp   INTEGER,
  outcome             VARCHAR(254)
);
CREATE INDEX levelrequests_ap ON levelrequests (apmacaddress, requestid);
CREATE TABLE levelresults (
  requestid      INTEGER NOT NULL REFERENCES levelrequests (requestid) ON DELETE CASCADE,
  levelcolumn    VARCHAR(31) NOT NULL,
  desiredlevel   SMALLINT,
  sentlevel      SMALLINT,
  result         VARCHAR(16) NOT NULL,
  readbacklevel  SMALLINT,
  CONSTRAINT levelresults_key PRIMARY KEY (requestid, levelcolumn)
);
COMMIT;
GRANT SELECT ON monitoronly TO USER quorvaneagent;
GRANT SELECT, UPDATE (startedtimestamp, finishedtimestamp, outcome) ON levelrequests TO USER quorvaneagent;
GRANT SELECT, INSERT ON levelresults TO USER quorvaneagent;
COMMIT;
-- levels: end
