#include "core/connection.h"

namespace {

// Braced: what would end or open a value, and a blank or tab at either end,
// which the driver's parser trims from a value without braces.
bool needs_braces(const std::string& value) {
  if (value.empty()) return false;
  auto trimmed = [](char c) { return c == ' ' || c == '\t'; };
  return value.find_first_of(";{}=") != std::string::npos || trimmed(value.front()) ||
         trimmed(value.back());
}

// The longest form a value can take: every character a doubled '}', in braces.
size_t longest_attribute(const std::string& value) { return 2 * value.size() + 2; }

void append_attribute(std::string* text, const std::string& value) {
  if (!needs_braces(value)) {
    *text += value;
    return;
  }
  // Inside braces a closing brace is written twice.
  *text += '{';
  for (char c : value) {
    *text += c;
    if (c == '}') *text += '}';
  }
  *text += '}';
}

}  // namespace

connection_settings load_connection_settings(const SettingsFile& file) {
  return connection_settings{file.text(kDbDriver), file.text(kDbName), file.text(kDbUser),
                             file.text(kDbPassword)};
}

std::string build_connection_string(const connection_settings& settings) {
  struct {
    const char* keyword;
    const std::string* value;
  } const attributes[] = {{"DRIVER=", &settings.driver},
                          {";DBNAME=", &settings.dbname},
                          {";UID=", &settings.user},
                          {";PWD=", &settings.password}};
  size_t capacity = 0;
  for (const auto& attribute : attributes) {
    capacity +=
        std::char_traits<char>::length(attribute.keyword) + longest_attribute(*attribute.value);
  }
  std::string text;
  text.reserve(capacity);
  for (const auto& attribute : attributes) {
    text += attribute.keyword;
    append_attribute(&text, *attribute.value);
  }
  return text;
}
