// What the database holds beyond the agent's own tables: the web console's
// tables, which a database made without the console lacks. The agent reads
// them where they exist and does without them otherwise, silently.
#ifndef QUORVANE_AGENT_DB_CATALOG_H_
#define QUORVANE_AGENT_DB_CATALOG_H_

// Whether the database has the table (its name in upper case, as the
// catalogue keeps it). A failed look-up prints its caption under operation
// and counts as no table.
bool has_table(const char* operation, const char* table);

#endif  // QUORVANE_AGENT_DB_CATALOG_H_
