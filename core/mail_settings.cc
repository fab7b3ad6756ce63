/*
 * Works out each mail setting in effect and its source: environment variable, then settings file,
 * then a non-empty console value, then a default. mail_settings_in_effect applies this order to
 * server, port, sender, to and cc, turning a console port number into text first;
 * mail_setting_source_name gives each source a printable name.
 */
#include "core/mail_settings.h"

#include <cstdlib>

namespace {

MailSetting in_effect(const Setting& setting, const SettingsFile& file,
                      const std::optional<std::string>& console, const char* fallback) {
  if (const char* value = std::getenv(setting.environment)) {
    return {value, MailSettingSource::kEnvironment};
  }
  // The environment has no value, so what find gives is the file's.
  if (std::optional<std::string> value = file.find(setting)) {
    return {*value, MailSettingSource::kFile};
  }
  // An empty console value counts as unset, so a console server of "" falls through to the
  // default.
  if (console && !console->empty()) return {*console, MailSettingSource::kConsole};
  return {fallback, MailSettingSource::kDefault};
}

}  // namespace

const char* mail_setting_source_name(MailSettingSource source) {
  switch (source) {
    case MailSettingSource::kEnvironment: return "environment";
    case MailSettingSource::kFile: return "settings file";
    case MailSettingSource::kConsole: return "console";
    case MailSettingSource::kDefault: return "default";
  }
  // Reached only for a value outside the enumeration.
  return "default";
}

MailSettingsInEffect mail_settings_in_effect(const SettingsFile& file,
                                             const ConsoleMailSettings& console,
                                             const char* default_sender) {
  std::optional<std::string> port;
  if (console.port) port = std::to_string(*console.port);
  MailSettingsInEffect settings;
  settings.server = in_effect(kMailServer, file, console.server, kMailServer.fallback);
  settings.port = in_effect(kMailPort, file, port, kMailPort.fallback);
  // The sender's last resort is the caller's default rather than the setting's own fallback.
  settings.sender = in_effect(kMailSender, file, console.sender, default_sender);
  settings.to = in_effect(kMailTo, file, console.to, kMailTo.fallback);
  settings.cc = in_effect(kMailCc, file, console.cc, kMailCc.fallback);
  return settings;
}
