// The agent's local state directory: what it must keep where the database
// cannot (the last inventory it read, the spool of cycles stored while the
// database was away, gap records waiting for the database).
//
// Setting state_dir (environment QUORVANE_STATE_DIR), default "../state":
// relative to the working directory bin/, beside ../logs. The directory is
// the service user's alone (mode 0700), since the files in it hold SNMP
// credentials.
#ifndef QUORVANE_AGENT_STATE_DIR_H_
#define QUORVANE_AGENT_STATE_DIR_H_

#include <string>

// The directory as the settings name it, without a trailing slash.
std::string state_directory();

// Creates the directory (mode 0700) when missing. True when it exists
// afterwards and is a directory; otherwise a message on standard error.
bool make_state_directory(const std::string& directory);

// Writes a whole file atomically: a temporary file beside it (mode 0600),
// flushed to disk, then renamed over the path, so that a reader (or a
// process killed half-way) finds the old content or the new, never a part.
// False, with a message on standard error, when any step fails.
bool write_file_atomically(const std::string& path, const std::string& bytes);

// The file's whole content, or false when it cannot be read.
bool read_whole_file(const std::string& path, std::string* bytes);

#endif  // QUORVANE_AGENT_STATE_DIR_H_
