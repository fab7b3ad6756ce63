-- What the web console's login, quorvaneweb, may do: read everything the
-- agent stores, keep the inventory, the desired levels and the thresholds,
-- and acknowledge, clear and delete alerts. scripts/create-db runs this after
-- the schema; for an older database run it once with isql-fb as SYSDBA.
GRANT SELECT, INSERT, UPDATE, DELETE ON accesspoints TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE, DELETE ON txlevels TO USER quorvaneweb;
GRANT SELECT, INSERT, UPDATE ON configuration TO USER quorvaneweb;
GRANT SELECT, UPDATE (acknowledge, cleared), DELETE ON alerts TO USER quorvaneweb;
GRANT SELECT ON clients TO USER quorvaneweb;
GRANT SELECT ON signals TO USER quorvaneweb;
GRANT SELECT ON status TO USER quorvaneweb;
COMMIT;
