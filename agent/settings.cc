#include "agent/settings.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "agent/settings_file.h"
#include "agent/values.h"

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

std::optional<Values>& loaded() {
  static std::optional<Values> values;
  return values;
}

Values read_settings_file() {
  Values values;
  // The stream reads through a buffer of ours, so that the file's bytes (a
  // password among them) can be wiped once read.
  std::string buffer(4096, '\0');
  std::string line;
  {
    std::ifstream file;
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(kSettingsFile);
    while (std::getline(file, line)) {
      std::string_view text = line;
      text = text.substr(0, text.find('#'));
      size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        std::string& stored = values[std::string(key)];
        wipe(stored);
        stored.assign(value);
      }
      wipe(line);
    }
  }
  wipe(buffer);
  return values;
}

const Values& settings_file() {
  std::optional<Values>& values = loaded();
  if (!values) values = read_settings_file();
  return *values;
}

void report_bad_value(const Setting& setting, const std::string& value) {
  std::fprintf(stderr, "Setting %s: \"%s\" is not valid; using %s.\n", setting.key, value.c_str(),
               setting.fallback);
}

std::optional<long> parse_number(const std::string& text) {
  // strtol would skip leading blanks; a number setting is the number alone.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

std::optional<bool> parse_switch(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* on : {"yes", "true", "on", "1"}) {
    if (text == on) return true;
  }
  for (const char* off : {"no", "false", "off", "0"}) {
    if (text == off) return false;
  }
  return std::nullopt;
}

}  // namespace

void forget_settings_file() {
  std::optional<Values>& values = loaded();
  if (!values) return;
  for (auto& entry : *values) wipe(entry.second);
  values.reset();
}

std::string setting_text(const Setting& setting) {
  if (setting.environment != nullptr) {
    if (const char* value = std::getenv(setting.environment)) return value;
  }
  const Values& values = settings_file();
  auto found = values.find(std::string_view(setting.key));
  return found != values.end() ? found->second : setting.fallback;
}

long setting_number(const Setting& setting) {
  std::string text = setting_text(setting);
  if (std::optional<long> number = parse_number(text)) return *number;
  std::optional<long> fallback = parse_number(setting.fallback);
  assert(fallback && "a number setting needs a number as its fallback");
  report_bad_value(setting, text);
  return fallback.value_or(0);
}

bool setting_switch(const Setting& setting) {
  std::string text = setting_text(setting);
  if (std::optional<bool> on = parse_switch(text)) return *on;
  std::optional<bool> fallback = parse_switch(setting.fallback);
  assert(fallback && "a switch setting needs a switch word as its fallback");
  report_bad_value(setting, text);
  return fallback.value_or(false);
}
