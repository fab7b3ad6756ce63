// Alert mail's settings, which the agent uses and the web console shows and
// sets. Each value comes from the first place that sets it:
//   1. the agent's environment variable (QUORVANE_MAIL_TO ...),
//   2. the agent's settings file (mail_to ...),
//   3. the web console, which stores it in the database (mail_settings),
//   4. the default.
// So a value a person has written into the agent's own settings stays in
// effect whatever the console says, and the console can tell which one is.
#ifndef QUORVANE_CORE_MAIL_SETTINGS_H_
#define QUORVANE_CORE_MAIL_SETTINGS_H_

#include <optional>
#include <string>

#include "core/settings.h"

// The mail server, its port, the sender, and the To and CC recipients
// (comma-separated lists). The sender's default is the caller's: the ready
// alert notice's.
inline constexpr Setting kMailServer{"mail_server", "QUORVANE_MAIL_SERVER", "127.0.0.1"};
inline constexpr Setting kMailPort{"mail_port", "QUORVANE_MAIL_PORT", "25"};
inline constexpr Setting kMailSender{"mail_sender", "QUORVANE_MAIL_SENDER", ""};
inline constexpr Setting kMailTo{"mail_to", "QUORVANE_MAIL_TO", ""};
inline constexpr Setting kMailCc{"mail_cc", "QUORVANE_MAIL_CC", ""};
// Whole seconds a mail step may take, however many replies it waits for;
// the agent's environment and settings file alone set it.
inline constexpr Setting kMailDeadline{"mail_deadline", "QUORVANE_MAIL_DEADLINE", "30"};

enum class MailSettingSource { kEnvironment, kFile, kConsole, kDefault };

// "environment", "settings file", "console" or "default".
const char* mail_setting_source_name(MailSettingSource source);

struct MailSetting {
  std::string value;
  MailSettingSource source = MailSettingSource::kDefault;
};

// What the console stores; nullopt (or an empty text) where it sets nothing.
struct ConsoleMailSettings {
  std::optional<std::string> to, cc, sender, server;
  std::optional<long> port;
};

struct MailSettingsInEffect {
  MailSetting server, port, sender, to, cc;
};

// Each value from the first place that sets it (see above); file holds the
// agent's settings file as read (the environment is looked at here).
MailSettingsInEffect mail_settings_in_effect(const SettingsFile& file,
                                             const ConsoleMailSettings& console,
                                             const char* default_sender);

#endif  // QUORVANE_CORE_MAIL_SETTINGS_H_
