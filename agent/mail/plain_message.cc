#include "agent/mail/plain_message.h"

#include <chrono>
#include <memory>
#include <new>

#include "agent/mail/smtpc.h"

namespace {

// Header lines after smtpc's own: the body is UTF-8 text, sent as it is.
constexpr char kMimeHeaders[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n";

// A reply's text is bounded for whoever shows or logs it.
constexpr size_t kMaxReplyText = 400;

struct SessionFree {
  void operator()(smtpc_session* session) const { smtpc_session_free(session); }
};

std::string bracketed(const std::string& address) { return "<" + address + ">"; }

// The text after the reply's code on one line: each run of line ends and
// control characters one blank, none at the ends.
std::string one_line(const GString* text) {
  std::string line;
  if (text == nullptr) return line;
  bool blank = false;
  for (gsize i = 0; i < text->len && line.size() < kMaxReplyText; ++i) {
    const unsigned char c = static_cast<unsigned char>(text->str[i]);
    if (c < 0x20 || c == 0x7F) {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += static_cast<char>(c);
  }
  return line;
}

bool passed(int64_t deadline_ms) {
  if (deadline_ms == 0) return false;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() >= deadline_ms;
}

}  // namespace

std::string mail_outcome::reply_line() const {
  if (reply_code == 0 && reply_text.empty()) return "";
  return reply_text.empty() ? std::to_string(reply_code)
                            : std::to_string(reply_code) + " " + reply_text;
}

mail_outcome send_plain_message(const std::string& server, int port, const plain_message& message,
                                int64_t deadline_ms) {
  std::unique_ptr<smtpc_session, SessionFree> session(smtpc_session_new());
  if (!session) throw std::bad_alloc();
  smtpc_session* m = session.get();
  m->deadline_ms = deadline_ms;
  // The final reply is waited for anyway; a pause before it would only
  // lengthen the wait.
  m->end_pause = 0;
  int result =
      smtpc_set_sender_subject(bracketed(message.sender).c_str(), message.subject.c_str(), m);
  for (const std::string& a : message.to) {
    if (result == 0) result = smtpc_add_address(kSmtpcTo, bracketed(a).c_str(), m);
  }
  for (const std::string& a : message.cc) {
    if (result == 0) result = smtpc_add_address(kSmtpcCc, bracketed(a).c_str(), m);
  }
  if (result == 0) result = smtpc_open(server.c_str(), port, m);
  if (result == 0) result = smtpc_send_envelope(m);
  const auto recipients = static_cast<uint32_t>(message.to.size() + message.cc.size());
  // Every recipient refused: there is no one to send the data to (the
  // session closes the connection when it is freed).
  if (result == 0 && m->to_rejected + m->cc_rejected == recipients) result = m->error;
  if (result == 0) result = smtpc_send_headers(m);
  if (result == 0) result = smtpc_send_text(kMimeHeaders, m);
  if (result == 0) result = smtpc_send_body(message.body.c_str(), m);
  if (result == 0) result = smtpc_end_message(m);

  mail_outcome outcome;
  outcome.reply_code = m->reply_code;
  outcome.reply_text = one_line(m->reply_text);
  if (result != 0) {
    outcome.error = smtpc_error_code(m);
    outcome.error_text = smtpc_error_text(m);
    outcome.connect_failure = smtpc_system_error_text(m);
    outcome.deadline_passed = passed(deadline_ms);
    outcome.refused_for_content =
        result == kSmtpcMailRejected && m->reply_code >= 500 && !outcome.deadline_passed;
    return outcome;
  }
  outcome.accepted = true;
  outcome.refused_recipients = m->to_rejected + m->cc_rejected;
  smtpc_send_quit(m);
  return outcome;
}
