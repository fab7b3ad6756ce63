// Alert mail: after the alert rules of a daemon cycle, one message through
// the SMTP client (smtpc) that lists every alert not yet mailed, then those
// alerts marked as mailed (the alerts table's emailed column).
//
// Opt-in. The settings, each from its environment variable first, then the
// settings file, then (but for mail_deadline) the web console's mail
// settings in the database, read at every mail step, then the default:
//   mail_server  QUORVANE_MAIL_SERVER  127.0.0.1 (the host's own mail server)
//   mail_port    QUORVANE_MAIL_PORT    25
//   mail_sender  QUORVANE_MAIL_SENDER  the maker's support mailbox
//   mail_to      QUORVANE_MAIL_TO      comma-separated addresses; none
//   mail_cc      QUORVANE_MAIL_CC      comma-separated addresses; none
//   mail_deadline QUORVANE_MAIL_DEADLINE seconds the whole mail step may take; 30
// Without any recipient nothing is mailed and no row changes. CC addresses
// alone are sent as To, since a message needs a To recipient.
//
// Which alerts: those raised while mail is on. The first cycle that finds
// mail on notes its start in kAlertMailSinceFile; alerts raised before it
// (while mail was off) are never mailed, and a cycle with mail off removes
// the note, so that turning mail on again starts a new period. Within a
// period an alert stays unmailed until a server accepts a message that
// lists it: a failure is one logs row, and the next cycle tries again with
// the alerts of both. A message the server refuses for good for its content
// (a 5xx reply to its end) would meet the same refusal every cycle and hold
// back every later alert: then each alert goes alone, and one refused alone
// is marked refused (kAlertMailRefused) with a logs row and not sent again.
//
// Texts from the access points (client names) and the database (access
// point names and locations) go into the body as text; the header lines
// hold the settings' addresses and the notice's subject, with an access
// point's name made one line of ASCII (alert_mail_subject). The wait
// for the server is bounded by smtpc's
// time-outs (QUORVANE_SMTP_TIMEOUT) per step, and the whole step, however
// many messages and replies it takes, by mail_deadline: past it the wait
// under way fails, a logs row says so, and the alerts not mailed stay
// unmailed for the next cycle.
#ifndef QUORVANE_AGENT_ALERT_MAIL_H_
#define QUORVANE_AGENT_ALERT_MAIL_H_

#include <cstdint>
#include <optional>

// Relative to the working directory, beside the pid file: the start of the
// current period with mail on, in Unix seconds.
inline constexpr const char kAlertMailSinceFile[] = "../logs/alert-mail.since";

// The mail step of a worker's cycle, after check_alerts. cycle_start is
// get_time() taken before the cycle raised any alert. A message that does
// not go is also a gap record (mail_not_sent, with the server's reply).
// Returns the alerts left unmailed (0 when all went), none while mail is off.
std::optional<int32_t> mail_new_alerts(int32_t cycle_start);

#endif  // QUORVANE_AGENT_ALERT_MAIL_H_
