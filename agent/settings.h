// The agent's own settings: the settings file ../conf/quorvaneagent.conf
// (relative to the working directory, so bin/ of an installation reads its
// conf/) in the format of core/settings.h, each key's environment variable
// taking precedence.
//
// The file is read once per process, at the first lookup: each worker of the
// daemon is a new process and so sees the file as it stands at its cycle
// (the supervisor looks nothing up). What the file holds, secrets among
// them, stays in this process's memory until it ends; the buffers the file
// was read through are wiped. Single-threaded.
#ifndef QUORVANE_AGENT_SETTINGS_H_
#define QUORVANE_AGENT_SETTINGS_H_

#include <string>

#include "core/settings.h"

// The settings file as read, for settings that more than the file and the
// environment decide (see core/mail_settings.h).
const SettingsFile& agent_settings_file();

// The setting's value as it stands.
std::string setting_text(const Setting& setting);

// A whole decimal number. A value that is not one (or does not fit a long)
// is reported on standard error and the fallback's number is used; the
// fallback itself must be a number.
long setting_number(const Setting& setting);

// A switch: "yes", "true", "on" or "1" is on, "no", "false", "off" or "0" is
// off (any case). Another value is reported on standard error and the
// fallback, which must be one of these words, decides.
bool setting_switch(const Setting& setting);

// A deadline in whole seconds: a number as setting_number reads it, at least
// 1. Less (a deadline that has always passed) is reported on standard error
// and the fallback, which must be such a number, is used.
long setting_seconds(const Setting& setting);

#endif  // QUORVANE_AGENT_SETTINGS_H_
