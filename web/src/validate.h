// Checks of what a person types into the settings pages.
#ifndef QUORVANE_WEB_VALIDATE_H_
#define QUORVANE_WEB_VALIDATE_H_

#include <optional>
#include <string>

namespace qweb {

// "00:3a:99:a1:00:03" -> "00:3A:99:A1:00:03" (the form the agent writes and
// compares); nullopt for anything else.
std::optional<std::string> normalized_mac(const std::string& text);

// An IPv4 dotted quad (each part 0..255, no leading zeros), optionally
// ":port" (1..65535), 15 characters at most in all (the column's width).
bool valid_address(const std::string& text);

}  // namespace qweb

#endif  // QUORVANE_WEB_VALIDATE_H_
