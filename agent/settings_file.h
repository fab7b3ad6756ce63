// Internal to the settings module and its tests.
#ifndef QUORVANE_AGENT_SETTINGS_FILE_H_
#define QUORVANE_AGENT_SETTINGS_FILE_H_

// Wipes and drops what was read, so that the next lookup reads the file
// again: for tests that move between installation trees in one process.
void forget_settings_file();

#endif  // QUORVANE_AGENT_SETTINGS_FILE_H_
