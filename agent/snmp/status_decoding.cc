/*
 * Turns octet values into text: a firmware string with its 11-octet front and last octet removed,
 * the fifth blank-separated word of a text, and an uptime in whole seconds.
 */
#include "agent/snmp/status_decoding.h"

#include <cinttypes>
#include <cstdio>

#include "core/values.h"

namespace {

bool is_word_break(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string firmware_text(const unsigned char* octets, size_t length) {
  // Cisco image strings look like "CW_VERSION$12.4(25d)JA1$": an 11-octet
  // tag in front and a closing '$'.
  if (length <= 12) return std::string();
  // With length 20 the text is octets 11 to 18, eight octets; the last octet (index 19) is never
  // read.
  return octets_until_zero(octets + 11, length - 12);
}

std::string fifth_word(const unsigned char* octets, size_t length) {
  std::string text = octets_until_zero(octets, length);
  size_t pos = 0;
  for (int word = 1;; ++word) {
    while (pos < text.size() && is_word_break(text[pos])) ++pos;
    // Running out of text while still skipping breaks means fewer than five words: for "a b c d"
    // this happens on the fifth pass.
    if (pos == text.size()) return std::string();
    size_t end = pos;
    while (end < text.size() && !is_word_break(text[end])) ++end;
    if (word == 5) return text.substr(pos, end - pos);
    pos = end;
  }
}

std::string uptime_text(uint32_t hundredths) {
  char text[16];
  // Integer division drops the remainder, so 12345 hundredths gives "123"; ten digits and the
  // terminator fit in 16 chars.
  std::snprintf(text, sizeof text, "%" PRIu32, hundredths / 100);
  return text;
}
