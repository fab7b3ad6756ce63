// Settings files: lines "key = value", '#' starting a comment anywhere on a
// line. Blanks around keys and values do not count; a key given twice keeps
// its last value; lines without '=' and keys nobody asks for are ignored, so
// that a newer file does not stop an older program; a missing file gives no
// values. A value holding '#' (or blanks at its ends) can only come from the
// environment.
//
// A setting is declared in one line and looked up where it is used:
//   constexpr Setting kDbUser{"user", "QUORVANE_DB_USER", "quorvaneagent"};
//   std::string user = file.text(kDbUser);
// Its environment variable, when set (even to an empty value), takes
// precedence over the file; a key in neither gives the fallback.
//
// What a file holds may be secret (a password): the buffers it was read
// through are wiped, and so is every value when the SettingsFile goes away.
// Copies handed out are the caller's to wipe (see wipe in values.h).
#ifndef QUORVANE_CORE_SETTINGS_H_
#define QUORVANE_CORE_SETTINGS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct Setting {
  const char* key;          // in the settings file
  const char* environment;  // the variable that takes precedence; null for none
  const char* fallback;     // when neither gives a value
};

class SettingsFile {
 public:
  // No values, as from a missing file.
  SettingsFile() = default;
  // Reads the file at path.
  explicit SettingsFile(const std::string& path);
  ~SettingsFile();
  SettingsFile(SettingsFile&& other) noexcept = default;
  SettingsFile& operator=(SettingsFile&& other) noexcept;
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The environment's value, else the file's; nullopt when neither has one.
  std::optional<std::string> find(const Setting& setting) const;
  // find, or the fallback.
  std::string text(const Setting& setting) const;

 private:
  void wipe_values();

  std::map<std::string, std::string, std::less<>> values_;
};

// A whole decimal number alone (no blanks, no sign of anything else) that
// fits a long; nullopt otherwise.
std::optional<long> parse_number(const std::string& text);

// A switch: "yes", "true", "on" or "1" is on, "no", "false", "off" or "0" is
// off, in any case; nullopt for any other text.
std::optional<bool> parse_switch(std::string_view text);

#endif  // QUORVANE_CORE_SETTINGS_H_
