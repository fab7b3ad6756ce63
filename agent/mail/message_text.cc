/*
 * Turns message data into its wire form and formats the Date header value. dot_stuff carries its
 * line state between calls through two flags the caller keeps, so a message sent in pieces is
 * stuffed as if it were sent whole.
 */
#include "agent/mail/message_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace smtpc {

std::string dot_stuff(std::string_view text, bool* at_line_start, bool* after_cr) {
  std::string out;
  // Eight spare bytes for inserted dots and CRs; more simply grows the string.
  out.reserve(text.size() + 8);
  bool line_start = *at_line_start;
  bool cr = *after_cr;
  for (char c : text) {
    if (line_start && c == '.') out.push_back('.');
    // Example: "a\n.b" with both flags false becomes "a\r\n..b".
    if (c == '\n' && !cr) out.push_back('\r');
    out.push_back(c);
    line_start = c == '\n';
    cr = c == '\r';
  }
  *at_line_start = line_start;
  *after_cr = cr;
  return out;
}

std::string date_text(time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Called first so that a changed TZ is reflected in `timezone` and localtime_r.
  tzset();  // sets `timezone` from TZ
  struct tm local = {};
  localtime_r(&now, &local);
  // `timezone` counts seconds west of UTC: negative means east, "+".
  long west = timezone;
  // Example: timezone -3600 (one hour east) gives sign '+' and offset 3600, printed as "+0100".
  char sign = west < 0 ? '+' : '-';
  long offset = std::labs(west);
  char text[96];
  // The % 7 and % 12 keep both table indexes in range.
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                offset / 3600, offset % 3600 / 60);
  return text;
}

}  // namespace smtpc
