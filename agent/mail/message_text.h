// The texts smtpc builds for the message itself: dot-stuffed data and the
// Date header value.
#ifndef QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_
#define QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_

#include <ctime>
#include <string>
#include <string_view>

namespace smtpc {

// Message data as it goes on the wire. Every line ends in CRLF: a line feed
// without a carriage return before it gets one, since RFC 5321 2.3.8 allows
// no bare LF and servers hardened against SMTP smuggling refuse or rewrite
// such mail. The "." that begins a line is doubled, so that no text can put
// the end-of-data line on the wire; the receiver removes the extra dot
// (RFC 5321 4.5.2, transparency).
// *at_line_start says whether text begins a line, *after_cr whether the byte
// before it was a carriage return (a CRLF split between two pieces); both are
// updated for the text that follows.
std::string dot_stuff(std::string_view text, bool* at_line_start, bool* after_cr);

// The Date header value for now: the local time as
// "Sun, 06 Nov 1994 08:49:37" (English names, whatever the locale), a blank
// and the host's standard-time offset from UTC as "+hhmm" east or "-hhmm"
// otherwise. The offset is not adjusted for daylight saving time.
std::string date_text(time_t now);

}  // namespace smtpc

#endif  // QUORVANE_AGENT_MAIL_MESSAGE_TEXT_H_
