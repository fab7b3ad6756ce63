// A smtpc session owned by the test, released however the test ends.
#ifndef QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_
#define QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/mail/smtpc.h"

namespace smtptest {

struct SessionFree {
  void operator()(smtpc_session* session) const { smtpc_session_free(session); }
};
using Session = std::unique_ptr<smtpc_session, SessionFree>;

inline Session new_session() { return Session(smtpc_session_new()); }

// The texts of a session's GList, in order.
inline std::vector<std::string> texts(GList* list) {
  std::vector<std::string> out;
  for (GList* l = list; l != nullptr; l = l->next) out.emplace_back(static_cast<char*>(l->data));
  return out;
}

// Whether text is a Date header value such as "Sun, 06 Nov 1994 08:49:37 +0100".
inline bool date_shaped(const std::string& text) {
  // A upper-case letter, a lower-case letter, 9 digit, s sign; else literal.
  static const std::string shape = "Aaa, 99 Aaa 9999 99:99:99 s9999";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    bool ok = shape[i] == 'A'   ? c >= 'A' && c <= 'Z'
              : shape[i] == 'a' ? c >= 'a' && c <= 'z'
              : shape[i] == '9' ? c >= '0' && c <= '9'
              : shape[i] == 's' ? c == '+' || c == '-'
                                : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace smtptest

#endif  // QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_
