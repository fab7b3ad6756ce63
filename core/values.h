// Small conversions shared by every program: texts that end at their
// first zero byte, MAC text and the narrowing of values to 16 bits.
#ifndef QUORVANE_CORE_VALUES_H_
#define QUORVANE_CORE_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text up to its first zero byte (all of it when it has none).
std::string_view until_zero(std::string_view text);

// The text of `length` octets from outside, up to the first zero octet; empty
// for null octets. Never reads past `length`.
std::string octets_until_zero(const unsigned char* octets, size_t length);

// The text without the blanks, tabs and line ends at either end.
std::string_view trim(std::string_view text);

// The first six octets as "%02X:%02X:%02X:%02X:%02X:%02X", the one form of
// every MAC the agent writes or compares; octets past `length` count as 0.
std::string mac_text(const unsigned char* octets, size_t length);

// The low 16 bits of a value as a signed number: how a wider number lands in
// one of the records' 16-bit fields.
int16_t low_16_bits(long value);

// Overwrites every character of the text with a zero byte, in a way the
// compiler may not drop: for copies of a secret that are about to be freed.
void wipe(std::string& text);

#endif  // QUORVANE_CORE_VALUES_H_
