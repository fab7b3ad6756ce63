// UTF-16 conversions; see utf16.h.
#include "odbc_driver/utf16.h"

namespace qodbc {

// Decodes the text one UTF-8 sequence at a time; the first sequence that fails any check drops the
// UTF-8 reading for the whole text, not only for that sequence.
std::string to_utf16(const std::string& bytes) {
  std::u16string out;
  bool valid = true;
  for (size_t i = 0; i < bytes.size() && valid;) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three; any other lead byte, such as a stray continuation byte, gives -1.
    int extra = c < 0x80             ? 0
                : (c & 0xe0) == 0xc0 ? 1
                : (c & 0xf0) == 0xe0 ? 2
                : (c & 0xf8) == 0xf0 ? 3
                                     : -1;
    // A sequence cut off by the end of the text also counts as invalid.
    if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size()) {
      valid = false;
      break;
    }
    // 0x3f >> extra keeps the payload bits of the lead byte: 5 bits for two-byte, 4 for three-byte
    // and 3 for four-byte sequences.
    char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
      if ((cc >> 6) != 2) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // minimum rejects overlong forms such as C0 80 for U+0000; code points above U+10FFFF and
    // surrogate code points are rejected as well.
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (!valid || cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      valid = false;
      break;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low
      // unit 0xDE00.
      out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += 1 + static_cast<size_t>(extra);
  }
  if (!valid) {
    out.clear();
    // Each byte becomes the code unit of equal value, so 0xE9 becomes U+00E9.
    for (unsigned char c : bytes) out += static_cast<char16_t>(c);
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(char16_t));
}

std::string from_utf16(const SQLWCHAR* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < count && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      // A high surrogate directly followed by a low one joins into one code point, so D83D DE00
      // gives U+1F600.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    // Each code point takes the shortest UTF-8 form for its range, from one to four bytes.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

}  // namespace qodbc
