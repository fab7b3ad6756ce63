/*
 * Turns the database's bytes into text that JSON can carry. valid_utf8 checks a text against the
 * well-formed UTF-8 sequences, display_text passes such a text through unchanged and otherwise
 * re-encodes every byte on its own, and text_value and int_value map fetched cells to JSON values,
 * null for NULL. Because text_value goes through display_text, every text cell it answers is valid
 * UTF-8.
 */
#include "web/src/text.h"

#include <optional>

namespace qweb {

namespace {

// RFC 3629 section 4: the well-formed UTF-8 byte sequences (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // After E0 the first continuation byte must be A0 or above, which refuses overlong
      // three-byte forms; after ED it must be 9F or below, which refuses surrogates.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Written as a subtraction from the size so no sum can overflow; i is below the size here, so
    // the subtraction never wraps.
    if (s.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(s[i + k]);
      // Only the first continuation byte has the narrowed range.
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (next < lo || next > hi) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string display_text(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Each byte becomes one or two bytes of output.
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Byte 0xE9 gives 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

json text_value(const Cell& cell) {
  if (!cell) return nullptr;
  return display_text(*cell);
}

json int_value(const Cell& cell) {
  std::optional<int64_t> value = as_opt_int(cell);
  if (!value) return nullptr;
  return *value;
}

}  // namespace qweb
