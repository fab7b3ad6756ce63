// The texts smtpc builds for the message itself: dot-stuffed data and the
// Date header value.
#ifndef QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_
#define QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_

#include <ctime>
#include <string>
#include <string_view>

namespace smtpc {

// Doubles the "." that begins a line of message data, so that no text can
// put the end-of-data line on the wire; the receiver removes the extra dot
// (RFC 5321 4.5.2, transparency).
// A line begins at the start of the data and after every line feed, bare or
// not: some servers end lines at a bare LF, and their end of data must be
// unreachable too. *at_line_start says whether text begins a line and is
// updated for the text that follows.
std::string dot_stuff(std::string_view text, bool* at_line_start);

// The Date header value for now: the local time as
// "Sun, 06 Nov 1994 08:49:37" (English names, whatever the locale), a blank
// and the host's standard-time offset from UTC as "+hhmm" east or "-hhmm"
// otherwise. The offset is not adjusted for daylight saving time.
std::string date_text(time_t now);

}  // namespace smtpc

#endif  // QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_
