/*
 * Trims text views to their first zero byte or to their non-blank middle, and zeroes a string's
 * characters in place.
 */
#include "agent/values.h"

std::string_view until_zero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

void wipe(std::string& text) {
  // Stores through a volatile pointer cannot be dropped as dead, even when the string is freed
  // right after.
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
}
