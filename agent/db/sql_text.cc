/*
 * Builds statement text: printf formatting into a string measured first, and quoting of text
 * values for SQL literals.
 */
#include "agent/db/sql_text.h"

#include <cstdarg>
#include <cstdio>

#include "core/values.h"

namespace {

std::string vformat(const char* fmt, va_list args) {
  va_list measure;
  // The measuring pass consumes its list, so the writing pass needs an untouched copy.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // A formatting error (negative) or empty result gives an empty string.
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

}  // namespace

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

std::string sql_quote(std::string_view text) {
  std::string quoted;
  for (char c : until_zero(text)) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}
