// Connection string parsing; see conn_string.h.
#include "odbc_driver/conn_string.h"

#include <strings.h>

#include "odbc_driver/trim.h"

namespace qodbc {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

namespace {
// What the parser drops around keys and unbraced values.
constexpr char kBlanks[] = " \t";
}  // namespace

bool parse_connection_string(const std::string& text, Attributes* attrs) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      // A piece without '=' carries nothing; skip it.
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = trim(text.substr(i, eq - i), kBlanks);
    size_t j = eq + 1;
    while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
    // Values may be passwords: build them in place, without temporaries
    // that would leave copies behind.
    std::string value;
    value.reserve(n - j);
    if (j < n && text[j] == '{') {
      ++j;
      bool closed = false;
      while (j < n) {
        if (text[j] == '}') {
          if (j + 1 < n && text[j + 1] == '}') {
            value += '}';
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += text[j++];
      }
      if (!closed) {
        wipe(value);
        return false;
      }
      size_t next = text.find(';', j);
      i = next == std::string::npos ? n : next + 1;
    } else {
      size_t next = text.find(';', j);
      size_t end = next == std::string::npos ? n : next;
      while (end > j && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
      value.append(text, j, end - j);
      i = next == std::string::npos ? n : next + 1;
    }
    if (!key.empty() && attrs->find(key) == attrs->end()) {
      (*attrs)[key] = value;
    }
    wipe(value);
  }
  return true;
}

std::string quote_value(const std::string& value) {
  // Braced: what would end or open a value, any blank, and a tab at either
  // end, which the parser trims from an unbraced value as it trims blanks.
  bool plain = value.find_first_of(";{}= ") == std::string::npos &&
               (value.empty() || (value.front() != '\t' && value.back() != '\t'));
  if (plain) return value;
  std::string q = "{";
  for (char c : value) {
    q += c;
    if (c == '}') q += '}';
  }
  return q + "}";
}

void wipe(std::string& s) {
  if (!s.empty()) {
    volatile char* p = &s[0];
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  s.clear();
}

}  // namespace qodbc
