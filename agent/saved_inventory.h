// The local copy of what the last successful read of the database gave (the
// alert thresholds and the access point inventory), so that a worker can
// still poll the access points while the database cannot be reached.
//
// The copy is one file, "inventory", in the state directory (state_dir.h),
// mode 0600: it holds SNMP credentials. For version 3 it keeps the master
// keys derived from the pass phrases, never the pass phrases themselves
// (Net-SNMP starts a session from a master key and localises it to the
// access point's engine on discovery; it cannot start one from a key that
// is already localised). A version 2c community is kept as it is, since the
// access point wants nothing else.
#ifndef QUORVANE_AGENT_SAVED_INVENTORY_H_
#define QUORVANE_AGENT_SAVED_INVENTORY_H_

#include <string>

// Writes agent_config's thresholds and ap_list's inventory fields (in list
// order) to the file, replacing it atomically. False, with a message on
// standard error, when it cannot be written; an access point whose keys
// cannot be derived is kept without them (its session fails, as it would
// have with the pass phrases).
bool save_inventory(const std::string& state_directory);

// Fills agent_config's thresholds and ap_list (which must be empty) from the
// file, in the order they were saved. False when there is no copy or it is
// damaged: then nothing was changed.
bool load_inventory(const std::string& state_directory);

#endif  // QUORVANE_AGENT_SAVED_INVENTORY_H_
