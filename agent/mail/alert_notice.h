// The ready alert notice: a mail that tells an operator to look at the
// Alerts page. Alert mail (agent/alert_mail) sends it with the list of the
// alerts put in before the signature.
#ifndef QUORVANE_AGENT_MAIL_ALERT_NOTICE_H_
#define QUORVANE_AGENT_MAIL_ALERT_NOTICE_H_

#include <string>

// "Quorvane Monitor Alert".
extern const char kAlertNoticeSubject[];

// The body: the subject, two empty lines, the two indented lines of the
// notice, two empty lines and the maker's signature. Lines end in CRLF.
extern const char kAlertNoticeBody[];

// The maker's support mailbox, the sender when no setting names another.
extern const char kDefaultAlertSender[];

// The sender address of alert mail: QUORVANE_ALERT_SENDER when it is set to
// a usable address (non-empty, no CR or LF), else kDefaultAlertSender.
std::string alert_sender_address();

#endif  // QUORVANE_AGENT_MAIL_ALERT_NOTICE_H_
