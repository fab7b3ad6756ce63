-- What the web console's login, quorvaneweb, may do: read everything the
-- agent stores, keep the inventory, the desired levels and the thresholds,
-- acknowledge, clear and delete alerts, keep its rollup of the signal
-- history, the access points' names and the alert mail settings.
-- scripts/create-db runs this after the schemas, scripts/upgrade-db on every
-- upgrade (granting again changes nothing).
GRANT SELECT, INSERT, UPDATE, DELETE ON accesspoints TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE, DELETE ON txlevels TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE ON configuration TO USER quorvaneweb;
GRANT SELECT, UPDATE (acknowledge, cleared), DELETE ON alerts TO USER quorvaneweb;
GRANT SELECT ON clients TO USER quorvaneweb;
GRANT SELECT ON signals TO USER quorvaneweb;
GRANT SELECT ON status TO USER quorvaneweb;
GRANT SELECT ON gaps TO USER quorvaneweb;
-- The log page and why an access point is down.
GRANT SELECT ON logs TO USER quorvaneweb;
GRANT SELECT ON agenthealth TO USER quorvaneweb;
GRANT SELECT, INSERT, DELETE ON signal_rollups TO USER quorvaneweb;
GRANT SELECT, UPDATE ON signal_rollup_mark TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE, DELETE ON ap_names TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE, DELETE ON mail_settings TO USER quorvaneweb;
GRANT SELECT, INSERT, DELETE ON monitoronly TO USER quorvaneweb;
GRANT SELECT, INSERT, DELETE ON levelrequests TO USER quorvaneweb;
GRANT SELECT, DELETE ON levelresults TO USER quorvaneweb;
GRANT USAGE ON SEQUENCE levelrequest_ids TO USER quorvaneweb;
COMMIT;
