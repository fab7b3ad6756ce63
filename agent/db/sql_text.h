// Building statement texts: the agent puts its values into the text from a
// template rather than binding them, so every text value placed between
// single quotes goes through sql_quote, and a text is always built whole.
#ifndef QUORVANE_AGENT_DB_SQL_TEXT_H_
#define QUORVANE_AGENT_DB_SQL_TEXT_H_

#include <string>
#include <string_view>

// printf into a string that is always built whole.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A text value for a quoted SQL literal: ends at its first zero byte, and
// every single quote is doubled.
std::string sql_quote(std::string_view text);

#endif  // QUORVANE_AGENT_DB_SQL_TEXT_H_
