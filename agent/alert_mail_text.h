// The text of alert mail: the body that lists the alerts (the recipients'
// addresses are parsed by agent/mail/addresses.h). Pure functions, no I/O.
#ifndef QUORVANE_AGENT_ALERT_MAIL_TEXT_H_
#define QUORVANE_AGENT_ALERT_MAIL_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "agent/db/unmailed_alerts.h"
#include "agent/mail/addresses.h"

// A text from outside (an access point, the database) made fit for one
// line of the body: printable ASCII and well-formed UTF-8 characters that
// are printable stay; every other byte (line breaks, controls, broken
// UTF-8) becomes \xNN, so a text can neither start a line of its own nor
// end the message.
// At most max_bytes come back, cut before the first character or escape
// that would not fit whole; *cut (when given) tells whether it was cut.
std::string body_text(std::string_view text, size_t max_bytes = std::string::npos,
                      bool* cut = nullptr);

// SMTP allows lines of at most 998 characters before CRLF (RFC 5322 2.1.1,
// RFC 5321 4.5.3.1.6); a longer one makes servers refuse the whole message.
inline constexpr size_t kMaxMailLineLength = 998;
// The bytes of a client's name on its "Client:" line (and of an access
// point's name or location on its line): with the label, MAC, address and
// cut mark the line stays well inside kMaxMailLineLength
// (every other field is bounded by its column's width).
inline constexpr size_t kMaxMailedNameBytes = 400;

// The alert's kind in words, such as "Weak signal (readings in a row)".
std::string alert_kind(int32_t alertid);

// A time as "2026-12-17 03:40:12 UTC".
std::string utc_time(int32_t seconds);

// The subject of a message listing these alerts: the ready notice's
// subject, and when every alert concerns one access point that has a name,
// that name beside its MAC ("Quorvane Monitor Alert: Lobby
// (00:3A:99:A1:00:03)"). The name is cut to kMaxSubjectNameBytes and made
// one line of ASCII: as it is when it is printable ASCII, else as RFC 2047
// encoded words (UTF-8, base64), so that no header line can come of it.
std::string alert_mail_subject(const std::vector<unmailed_alert>& alerts);
inline constexpr size_t kMaxSubjectNameBytes = 120;

// The whole body, lines ending in CRLF, none longer than
// kMaxMailLineLength: the ready alert notice with the list of alerts (kind,
// client name and MAC, access point (its name beside its MAC, and its
// location, when the console gave it those), time, the readings that raised
// it) put in before its signature. A long client name, access point name or
// location is cut and marked "[cut]".
std::string alert_mail_body(const std::vector<unmailed_alert>& alerts);

#endif  // QUORVANE_AGENT_ALERT_MAIL_TEXT_H_
