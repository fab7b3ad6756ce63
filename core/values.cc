/*
 * Converts raw texts and numbers into the forms the records use: cut at the first zero, trimmed of
 * blanks, six octets as MAC text, narrowed to 16 bits, and a secret string overwritten before
 * release. Each function stands alone and shares no state.
 */
#include "core/values.h"

#include <cstdio>
#include <cstring>

std::string_view until_zero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string octets_until_zero(const unsigned char* octets, size_t length) {
  if (octets == nullptr) return std::string();
  const void* zero = std::memchr(octets, 0, length);
  if (zero != nullptr)
    length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - octets);
  return std::string(reinterpret_cast<const char*>(octets), length);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string mac_text(const unsigned char* octets, size_t length) {
  unsigned byte[6] = {0, 0, 0, 0, 0, 0};
  // Missing octets stay 0, so the three octets AA BB CC give "AA:BB:CC:00:00:00".
  for (size_t i = 0; i < 6 && i < length && octets != nullptr; ++i) byte[i] = octets[i];
  // Six pairs and five colons make 17 characters, and the 18th holds the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", byte[0], byte[1], byte[2],
                byte[3], byte[4], byte[5]);
  return text;
}

int16_t low_16_bits(long value) {
  // The cut goes through unsigned types so that it works on bits: 70000 keeps 4464, and -1 keeps
  // 0xFFFF, which reads back as -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu));
}

void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
}
