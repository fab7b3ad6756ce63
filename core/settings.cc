/*
 * Reads a settings file once into values_, keeping the last value of each key. A lookup consults
 * the environment first, then values_, then the setting's fallback. Each buffer the file's text
 * passes through (the stream buffer, every line, an overwritten value) is wiped, and values_ is
 * wiped on destruction and before a move assignment replaces it. parse_number and parse_switch
 * turn text that was looked up into a long or a bool.
 */
#include "core/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/values.h"

SettingsFile::SettingsFile(const std::string& path) {
  // The stream reads through a buffer of ours, so that the file's bytes (a
  // password among them) can be wiped once read.
  std::string buffer(4096, '\0');
  std::string line;
  {
    std::ifstream file;
    // The buffer is installed before open; a file that does not open yields no lines, so no
    // values.
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(path);
    while (std::getline(file, line)) {
      std::string_view text = line;
      // The cut at '#' comes before the search for '=', so "pass = a#b" stores "a".
      text = text.substr(0, text.find('#'));
      size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        std::string_view key = trim(text.substr(0, equals));
        std::string_view value = trim(text.substr(equals + 1));
        // A key given twice wipes its earlier value before overwriting it, so no copy of that
        // value is left behind.
        std::string& stored = values_[std::string(key)];
        wipe(stored);
        stored.assign(value);
      }
      wipe(line);
    }
  }
  wipe(buffer);
}

SettingsFile::~SettingsFile() { wipe_values(); }

SettingsFile& SettingsFile::operator=(SettingsFile&& other) noexcept {
  if (this != &other) {
    // The values being replaced are wiped before the move discards them.
    wipe_values();
    values_ = std::move(other.values_);
  }
  return *this;
}

void SettingsFile::wipe_values() {
  for (auto& entry : values_) wipe(entry.second);
}

std::optional<std::string> SettingsFile::find(const Setting& setting) const {
  if (setting.environment != nullptr) {
    // A set variable wins even when it is empty.
    if (const char* value = std::getenv(setting.environment)) return std::string(value);
  }
  auto found = values_.find(std::string_view(setting.key));
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string SettingsFile::text(const Setting& setting) const {
  std::optional<std::string> value = find(setting);
  return value ? std::move(*value) : std::string(setting.fallback);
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

std::optional<bool> parse_switch(std::string_view text) {
  std::string lower(text);
  // Lowered first, so "YES" and "Off" match the lists below.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* on : {"yes", "true", "on", "1"}) {
    if (lower == on) return true;
  }
  for (const char* off : {"no", "false", "off", "0"}) {
    if (lower == off) return false;
  }
  return std::nullopt;
}
