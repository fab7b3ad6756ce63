// A smtpc session owned by the test, released however the test ends.
#ifndef QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_
#define QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include <glib.h>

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

}  // namespace smtptest

#endif  // QUORVANE_TESTS_MAIL_SESSION_FIXTURE_H_
