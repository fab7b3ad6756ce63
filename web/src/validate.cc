/*
 * Checks and normalizes what a person types. normalized_mac accepts exactly 17 characters, with
 * colons at every third position and hex digits elsewhere, and upper-cases the digits.
 * valid_address splits off a port after the first colon, then needs exactly four dot-separated
 * parts, each checked by number_in.
 */
#include "web/src/validate.h"

#include <cctype>
#include <cstdlib>

namespace qweb {

std::optional<std::string> normalized_mac(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  std::string mac = text;
  for (size_t i = 0; i < mac.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(mac[i]);
    // Positions 2, 5, 8, 11 and 14 are the colons: six pairs and five colons make 17.
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else {
      if (!std::isxdigit(c)) return std::nullopt;
      mac[i] = static_cast<char>(std::toupper(c));
    }
  }
  return mac;
}

namespace {

// A decimal number of 1 to `digits` digits without a leading zero (but "0"),
// not above `largest`.
bool number_in(const std::string& text, size_t digits, long smallest, long largest) {
  if (text.empty() || text.size() > digits) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // "0" passes, but "010" is refused.
  if (text.size() > 1 && text[0] == '0') return false;
  // At most five digits, so the value always fits in a long.
  long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= smallest && value <= largest;
}

}  // namespace

bool valid_address(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  std::string host = text;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    if (!number_in(text.substr(colon + 1), 5, 1, 65535)) return false;
    host = text.substr(0, colon);
  }
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    // An empty part, as in "1..2.3" or a trailing dot, reaches number_in empty and is refused.
    std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!number_in(part, 3, 0, 255)) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // "1.2.3" has three parts and is refused.
  return parts == 4;
}

}  // namespace qweb
