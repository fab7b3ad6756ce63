// The session record: creation, release, and the message's sender, subject
// and recipients.
#include <cstdlib>
#include <cstring>

#include "agent/mail/connection.h"
#include "agent/mail/smtpc.h"

namespace {

// The time-out for new sessions: QUORVANE_SMTP_TIMEOUT when it is a whole
// number of seconds from 0 to a day, else the default.
int32_t timeout_setting() {
  const char* value = std::getenv("QUORVANE_SMTP_TIMEOUT");
  if (value == nullptr || *value == '\0') return kSmtpcDefaultTimeout;
  char* end = nullptr;
  long seconds = std::strtol(value, &end, 10);
  if (*end != '\0' || seconds < 0 || seconds > 86400) return kSmtpcDefaultTimeout;
  return static_cast<int32_t>(seconds);
}

// A sender, subject or address goes into a command or a header line: a line
// break in it would start another one.
bool usable_text(const char* text) {
  return text != nullptr && *text != '\0' && std::strpbrk(text, "\r\n") == nullptr;
}

void free_texts(GList* list) { g_list_free_full(list, g_free); }

}  // namespace

smtpc_session* smtpc_session_new() {
  auto* session = g_try_new0(smtpc_session, 1);
  if (session == nullptr) return nullptr;
  session->sender = g_string_new("");
  session->subject = g_string_new("");
  session->reply_text = g_string_new("");
  session->unread = g_string_new("");
  session->timeout = timeout_setting();
  session->end_pause = kSmtpcDefaultEndPause;
  return session;
}

int smtpc_set_sender_subject(const char* sender, const char* subject, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!usable_text(sender) || !usable_text(subject)) return session->error = kSmtpcBadArguments;
  g_string_assign(session->sender, sender);
  g_string_assign(session->subject, subject);
  return 0;
}

int smtpc_add_address(int kind, const char* address, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  GList** list = kind == kSmtpcTo    ? &session->to
                 : kind == kSmtpcCc  ? &session->cc
                 : kind == kSmtpcBcc ? &session->bcc
                                     : nullptr;
  if (list == nullptr || !usable_text(address)) return session->error = kSmtpcBadArguments;
  *list = g_list_append(*list, g_strdup(address));
  return 0;
}

int smtpc_drop_connection(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  smtpc::close_connection(session);
  return 0;
}

int smtpc_session_free(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  smtpc::close_connection(session);
  g_string_free(session->sender, TRUE);
  g_string_free(session->subject, TRUE);
  g_string_free(session->reply_text, TRUE);
  g_string_free(session->unread, TRUE);
  for (GList* list : {session->to, session->cc, session->bcc, session->to_replies,
                      session->cc_replies, session->bcc_replies}) {
    free_texts(list);
  }
  g_free(session);
  return 0;
}
