/*
 * Reads the settings file at most once per process into one lazily filled slot, which
 * forget_settings_file empties so the next lookup reads the file again. Every typed getter goes
 * through setting_text; a value that does not parse is reported on standard error and the
 * setting's own fallback text is parsed instead.
 */
#include "agent/settings.h"

#include <cassert>
#include <cstdio>
#include <optional>

#include "agent/settings_file.h"
#include "core/connection.h"

namespace {

// Held in an optional so that reset() can drop the file and emplace() can later read it anew.
std::optional<SettingsFile>& loaded() {
  static std::optional<SettingsFile> file;
  return file;
}

void report_bad_value(const Setting& setting, const std::string& value) {
  std::fprintf(stderr, "Setting %s: \"%s\" is not valid; using %s.\n", setting.key, value.c_str(),
               setting.fallback);
}

}  // namespace

void forget_settings_file() { loaded().reset(); }

const SettingsFile& agent_settings_file() {
  std::optional<SettingsFile>& file = loaded();
  if (!file) file.emplace(kAgentSettingsFile);
  return *file;
}

std::string setting_text(const Setting& setting) { return agent_settings_file().text(setting); }

long setting_number(const Setting& setting) {
  std::string text = setting_text(setting);
  if (std::optional<long> number = parse_number(text)) return *number;
  std::optional<long> fallback = parse_number(setting.fallback);
  assert(fallback && "a number setting needs a number as its fallback");
  report_bad_value(setting, text);
  // Without asserts an unparseable fallback yields 0. Example: value "ten", fallback "30":
  // reported, returns 30.
  return fallback.value_or(0);
}

long setting_seconds(const Setting& setting) {
  long seconds = setting_number(setting);
  // A value that does not parse was already replaced, so only a parsed 0 or negative number gets
  // here: "0" with fallback "5" gives 5.
  if (seconds >= 1) return seconds;
  std::fprintf(stderr, "Setting %s: %ld is not a deadline; using %s.\n", setting.key, seconds,
               setting.fallback);
  std::optional<long> fallback = parse_number(setting.fallback);
  assert(fallback && *fallback >= 1 && "a deadline setting needs a deadline as its fallback");
  return fallback.value_or(1);
}

bool setting_switch(const Setting& setting) {
  std::string text = setting_text(setting);
  if (std::optional<bool> on = parse_switch(text)) return *on;
  std::optional<bool> fallback = parse_switch(setting.fallback);
  assert(fallback && "a switch setting needs a switch word as its fallback");
  report_bad_value(setting, text);
  return fallback.value_or(false);
}
