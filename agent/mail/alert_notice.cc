/*
 * Fixed subject, body and fallback sender for alert mail, plus a lookup of the sender from the
 * environment.
 */
#include "agent/mail/alert_notice.h"

#include <cstdlib>
#include <cstring>

const char kAlertNoticeSubject[] = "Quorvane Monitor Alert";

const char kAlertNoticeBody[] =
    "Quorvane Monitor Alert\r\n"
    "\r\n"
    "\r\n"
    "     An event or series of events has occured on your network.\r\n"
    "     Please investigate through the Alerts page of the Quorvane Monitor web interface.\r\n"
    "\r\n"
    "\r\n"
    "--\r\n"
    "Quorvane Monitor support\r\n"
    "Quorvane\r\n"
    "support@quorvane.example\r\n"
    "https://www.quorvane.example/support\r\n";

const char kDefaultAlertSender[] = "support@quorvane.example";

std::string alert_sender_address() {
  const char* value = std::getenv("QUORVANE_ALERT_SENDER");
  // A CR or LF in the value could end a command or header line early, so such a value falls back
  // to the default, as unset or empty ones do.
  if (value == nullptr || *value == '\0' || std::strpbrk(value, "\r\n") != nullptr) {
    return kDefaultAlertSender;
  }
  return value;
}
