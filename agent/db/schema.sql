-- Quorvane Monitor database (Firebird 3).
--
-- Character set NONE throughout: every text is stored byte for byte, so
-- names and SSIDs from the network come back exactly as they were sent.
-- The agent inserts with positional VALUES lists into clients, signals, logs
-- and alerts and reads configuration with SELECT *, so the column order of
-- those tables is fixed.
--
-- Model, firmware and client name are texts from the network that can be as
-- long as one SNMP answer (a UDP datagram, up to 65,507 bytes), longer than a
-- VARCHAR holds: they are text blobs, stored whole. The SSID comes from a row
-- index of at most 128 sub-identifiers, so 255 bytes hold any.
--
-- scripts/create-db runs this file after creating the database;
-- scripts/upgrade-db brings a database made by an earlier schema up to it.

SET SQL DIALECT 3;

-- The inventory: one row per managed access point, written by the web
-- interface. The agent updates only the polled columns.
CREATE TABLE accesspoints (
  apmacaddress          VARCHAR(17) NOT NULL PRIMARY KEY,
  apipaddress           VARCHAR(15),
  snmpversion           SMALLINT,
  snmpcommunity         VARCHAR(255),
  snmpv3username        VARCHAR(255),
  snmpv3securitylevel   SMALLINT,
  snmpv3authprot        SMALLINT,
  snmpv3authpassphrase  VARCHAR(255),
  snmpv3privprot        SMALLINT,
  snmpv3privpassphrase  VARCHAR(255),
  apuptime              VARCHAR(16),
  model                 BLOB SUB_TYPE TEXT,
  firmwareversion       BLOB SUB_TYPE TEXT,
  timeouts              INTEGER DEFAULT 0,
  radio1macaddr         VARCHAR(17),
  radio2macaddr         VARCHAR(17),
  radio1channel         INTEGER,
  radio2channel         INTEGER,
  radio1ccktxlevel      INTEGER,
  radio1ofdmtxlevel     INTEGER,
  radio2txlevel         INTEGER,
  radio1clienttxlevel   INTEGER,
  radio2clienttxlevel   INTEGER
);

-- Desired transmit-power levels, chosen by the operator. An access point
-- without a row here is not polled.
CREATE TABLE txlevels (
  apmacaddress            VARCHAR(17) NOT NULL PRIMARY KEY
                          REFERENCES accesspoints (apmacaddress) ON DELETE CASCADE,
  setradio1ccktxlevel     SMALLINT,
  setradio1ofdmtxlevel    SMALLINT,
  setradio2txlevel        SMALLINT,
  setradio1clienttxlevel  SMALLINT,
  setradio2clienttxlevel  SMALLINT
);

-- One row per client station seen on an access point, updated in place.
CREATE TABLE clients (
  id                INTEGER NOT NULL PRIMARY KEY,
  clientname        BLOB SUB_TYPE TEXT,
  apmacaddress      VARCHAR(17),
  apinterface       INTEGER,
  clientmacaddress  VARCHAR(17),
  clientipaddress   VARCHAR(15),
  clientuptime      INTEGER,
  rssi              INTEGER,
  snr               INTEGER,
  datarate          INTEGER,
  dups              INTEGER,
  retries           INTEGER,
  fails             INTEGER,
  ssid              VARCHAR(255),
  readingtimestamp  INTEGER,
  -- The data rate as the access point reports it, in units of 500 kb/s
  -- (datarate holds half of it, truncated, so 5.5 Mb/s would read 5).
  -- NULL where it was not reported.
  reporteddatarate  INTEGER
);
-- Firebird answers MAX() from a descending index without a table scan.
CREATE DESCENDING INDEX clients_id_desc ON clients (id);
-- The existence test and the update of every client, every cycle.
CREATE INDEX clients_key ON clients (apmacaddress, clientmacaddress, ssid);

-- The agent computes a new id as MAX(id) + 1, which is NULL on an empty
-- table: the first client then gets 1.
SET TERM ^ ;
CREATE TRIGGER clients_first_id FOR clients ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = COALESCE((SELECT MAX(id) FROM clients), 0) + 1;
END^
SET TERM ; ^

-- The signal history: one row per client and cycle, appended.
CREATE TABLE signals (
  apmacaddress      VARCHAR(17),
  clientmacaddress  VARCHAR(17),
  readingtimestamp  INTEGER,
  rssi              INTEGER,
  snr               INTEGER
);
-- The alert rules look back a few cycles from now: a range scan on the time
-- keeps them fast however long the history grows.
CREATE INDEX signals_time ON signals (readingtimestamp);
-- The console charts one client's readings over a time range.
CREATE INDEX signals_client_time ON signals (clientmacaddress, readingtimestamp);

-- The agent's event log. Texts the agent writes stay far below this width;
-- a longer one fails visibly rather than being cut.
CREATE TABLE logs (
  logtimestamp  INTEGER,
  logmessage    VARCHAR(4000)
);
CREATE DESCENDING INDEX logs_time ON logs (logtimestamp);

-- Raised alerts. alertstatus is derived, so that it takes no place in the
-- agent's seven-value positional insert.
CREATE TABLE alerts (
  stationmacaddress  VARCHAR(17),
  apmacaddress       VARCHAR(17),
  alertid            INTEGER,
  alerttimestamp     INTEGER,
  acknowledge        INTEGER DEFAULT 0,
  emailed            INTEGER DEFAULT 0,
  cleared            INTEGER DEFAULT 0,
  alertstatus        COMPUTED BY (TRIM(CASE WHEN cleared <> 0 THEN 'cleared'
                                            WHEN acknowledge <> 0 THEN 'acknowledged'
                                            ELSE 'new' END))
);
CREATE INDEX alerts_key ON alerts (stationmacaddress, apmacaddress, alertid);

-- Alert thresholds; the agent reads the first row by position.
CREATE TABLE configuration (
  name              VARCHAR(254),
  description       VARCHAR(254),
  rssithreshold     INTEGER,
  snrthreshold      INTEGER,
  windowlength      INTEGER,
  windowcount       INTEGER,
  consecutivecount  INTEGER
);

-- What the agent tells the web interface about itself; one row.
CREATE TABLE status (
  agentversion  INTEGER,
  apcount       INTEGER
);

-- Gaps in the record, each with its reason, for a person to find later (the
-- console's log page) and for /metrics to count by kind: the database away
-- from one time to another (cyclecount: cycles kept meanwhile), cycles
-- dropped from a full spool, a worker or poller ended by a signal or its
-- deadline, alert mail not sent (cyclecount: alerts left unmailed). A row
-- may name the access point it concerns.
CREATE TABLE gaps (
  kind           VARCHAR(32) NOT NULL,
  apmacaddress   VARCHAR(17),
  fromtimestamp  INTEGER NOT NULL,
  totimestamp    INTEGER NOT NULL,
  cyclecount     INTEGER DEFAULT 0 NOT NULL,
  detail         VARCHAR(4000)
);
CREATE DESCENDING INDEX gaps_time ON gaps (totimestamp);
CREATE INDEX gaps_kind ON gaps (kind, totimestamp);

-- The cycles of the agent's local spool (kept while the database was away)
-- that have been written: a cycle's rows and its mark are written in one
-- transaction, so a replay cut short and run again skips what was written
-- and every spooled reading is stored exactly once. The agent deletes marks
-- a week old that nothing in its spool still needs.
CREATE TABLE spooledcycles (
  cyclekey          VARCHAR(64) NOT NULL PRIMARY KEY,
  cycletimestamp    INTEGER NOT NULL,
  writtentimestamp  INTEGER NOT NULL
);

-- How the agent is doing, beside status; one row, rewritten by every cycle
-- that reaches the database: when the last complete cycle ended, the
-- cycles still waiting in its spool, and the alerts that alert mail has yet
-- to deliver (NULL while mail is off).
CREATE TABLE agenthealth (
  lastcompletecycle  INTEGER,
  spooldepth         INTEGER DEFAULT 0 NOT NULL,
  unmailedalerts     INTEGER,
  updatedtimestamp   INTEGER
);

-- Emission control levels of the web interface; the agent does not use them.
CREATE TABLE emcon (
  emconstatus            INTEGER,
  emradio1ccktxlevel     SMALLINT,
  emradio1ofdmtxlevel    SMALLINT,
  emradio2txlevel        SMALLINT,
  emradio1clienttxlevel  SMALLINT,
  emradio2clienttxlevel  SMALLINT
);

-- A weak signal is at or below -80 dBm, a poor one at or below 10 dB of
-- signal-to-noise; 3 bad readings in a row, or 4 within 10 cycles, alert.
INSERT INTO configuration VALUES ('default', 'Alert thresholds', -80, 10, 10, 4, 3);
INSERT INTO status VALUES (0, 0);
INSERT INTO emcon VALUES (0, 0, 0, 0, 0, 0);
INSERT INTO agenthealth VALUES (NULL, 0, NULL, NULL);
COMMIT;

-- The agent's login gets what its statements need and nothing more.
GRANT SELECT ON configuration TO USER quorvaneagent;
GRANT SELECT ON txlevels TO USER quorvaneagent;
GRANT SELECT, UPDATE (apuptime, model, firmwareversion, timeouts, radio1macaddr,
                      radio2macaddr, radio1channel, radio2channel, radio1ccktxlevel,
                      radio1ofdmtxlevel, radio2txlevel, radio1clienttxlevel,
                      radio2clienttxlevel)
  ON accesspoints TO USER quorvaneagent;
GRANT SELECT, INSERT, UPDATE (clientname, clientipaddress, clientuptime, rssi, snr,
                              datarate, dups, retries, fails, readingtimestamp,
                              reporteddatarate)
  ON clients TO USER quorvaneagent;
-- DELETE: readings older than the agent's keep_signals_days are pruned.
GRANT SELECT, INSERT, DELETE ON signals TO USER quorvaneagent;
GRANT INSERT ON logs TO USER quorvaneagent;
-- emailed: alert mail marks the alerts a mail server accepted.
GRANT SELECT, INSERT, UPDATE (emailed) ON alerts TO USER quorvaneagent;
GRANT SELECT, UPDATE ON status TO USER quorvaneagent;
-- Gap records, the marks of written spooled cycles, the health row.
GRANT INSERT ON gaps TO USER quorvaneagent;
GRANT SELECT, INSERT, DELETE ON spooledcycles TO USER quorvaneagent;
GRANT SELECT, UPDATE ON agenthealth TO USER quorvaneagent;
GRANT SELECT ON clients TO TRIGGER clients_first_id;
COMMIT;
