// The message exchange on an open session: caller-built commands, the
// envelope, DATA, header lines, text and body pieces, the end of data and
// QUIT.
#include <unistd.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mail/connection.h"
#include "agent/mail/message_text.h"
#include "agent/mail/smtpc.h"

namespace {

using smtpc::Traffic;

bool stage_between(const smtpc_session* session, int32_t low, int32_t high) {
  return session->stage >= low && session->stage <= high;
}

int bad_stage(smtpc_session* session) { return session->error = kSmtpcBadStage; }

// One command and its reply: 0, or the operation's failure code (7 or 4).
int exchange(smtpc_session* session, const std::string& command, std::string* reply = nullptr) {
  if (smtpc::send_step(session, command, Traffic::kCommand) != 0) return kSmtpcSendFailed;
  if (smtpc::receive_step(session, reply) != 0) return kSmtpcReceiveFailed;
  return 0;
}

// Message data of the text or body class, dot-stuffed.
int send_data(smtpc_session* session, const char* text, Traffic traffic) {
  std::string piece = smtpc::dot_stuff(text, &session->at_line_start, &session->after_cr);
  return smtpc::send_step(session, piece, traffic) != 0 ? kSmtpcSendFailed : 0;
}

// DATA, when the session is still in stage 17; next_stage on success.
int data_if_due(smtpc_session* session, int32_t next_stage) {
  if (session->stage != kSmtpcStageRecipients) return 0;
  if (int failure = exchange(session, "DATA\r\n")) return failure;
  if (session->reply_code != 354) return smtpc::reject(session, kSmtpcDataRejected);
  session->stage = next_stage;
  session->at_line_start = true;
  session->after_cr = false;
  return 0;
}

// An address header line, "Name: a, b, ..." with its CRLF, folded at the
// blanks after the commas (RFC 5322 2.2.3: a line break before white space,
// which the reader removes again) so that every line stays within the
// recommended 78 characters as far as the addresses allow. Unfolded it is
// the plain list joined by ", ". Without folding a long recipient list
// passes SMTP's 998-character line limit and the server refuses the whole
// message; an address is never split, so only a single address longer
// than a line could still make a long one.
std::string address_field(const char* name, GList* addresses) {
  constexpr size_t kLineWidth = 78;  // RFC 5322 2.1.1, without the CRLF
  std::string field = std::string(name) + ":";
  size_t line_start = 0;
  for (GList* a = addresses; a != nullptr; a = a->next) {
    std::string_view address = static_cast<const char*>(a->data);
    if (a != addresses) field += ',';
    // The blank, the address and the comma that follows it, if any.
    size_t needed = 1 + address.size() + (a->next != nullptr ? 1 : 0);
    if (a != addresses && field.size() - line_start + needed > kLineWidth) {
      field += "\r\n";
      line_start = field.size();
    }
    field += ' ';
    field += address;
  }
  return field + "\r\n";
}

// RCPT TO for every address of one kind.
int send_recipients(smtpc_session* session, GList* addresses, uint32_t* rejected, GList** replies) {
  for (GList* a = addresses; a != nullptr; a = a->next) {
    std::string reply;
    std::string command = std::string("RCPT TO: ") + static_cast<const char*>(a->data) + "\r\n";
    if (int failure = exchange(session, command, &reply)) return failure;
    *replies = g_list_append(*replies, g_strdup(reply.c_str()));
    if (session->reply_code > 299) {
      *rejected += 1;
      session->error = kSmtpcRecipientRejected;
    }
  }
  return 0;
}

}  // namespace

int smtpc_send_command(const char* command, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!stage_between(session, kSmtpcStageGreeted, kSmtpcStageRecipients)) return bad_stage(session);
  if (command == nullptr) return session->error = kSmtpcBadArguments;
  return exchange(session, command);
}

int smtpc_send_envelope(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!stage_between(session, kSmtpcStageGreeted, kSmtpcStageRecipients)) return bad_stage(session);
  if (session->sender->len == 0 || session->subject->len == 0 || session->to == nullptr) {
    return session->error = kSmtpcBadArguments;
  }
  session->stage = kSmtpcStageMailFrom;
  if (int failure = exchange(session, std::string("MAIL FROM: ") + session->sender->str + "\r\n")) {
    return failure;
  }
  if (session->reply_code > 299) return smtpc::reject(session, kSmtpcSenderRejected);

  session->stage = kSmtpcStageRecipients;
  if (int failure =
          send_recipients(session, session->to, &session->to_rejected, &session->to_replies)) {
    return failure;
  }
  if (int failure =
          send_recipients(session, session->cc, &session->cc_rejected, &session->cc_replies)) {
    return failure;
  }
  return send_recipients(session, session->bcc, &session->bcc_rejected, &session->bcc_replies);
}

int smtpc_send_headers(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!stage_between(session, kSmtpcStageRecipients, kSmtpcStageText)) return bad_stage(session);
  if (int failure = data_if_due(session, kSmtpcStageHeaders)) return failure;

  std::vector<std::string> lines = {
      std::string("From: ") + session->sender->str + "\r\n",
      std::string("Subject: ") + session->subject->str + "\r\n",
      "Date: " + smtpc::date_text(std::time(nullptr)) + "\r\n",
      address_field("To", session->to),
  };
  if (session->cc != nullptr) lines.push_back(address_field("CC", session->cc));
  for (const std::string& line : lines) {
    if (int failure = send_data(session, line.c_str(), Traffic::kText)) return failure;
  }
  return 0;
}

int smtpc_send_text(const char* text, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!stage_between(session, kSmtpcStageRecipients, kSmtpcStageHeaders)) return bad_stage(session);
  if (text == nullptr) return session->error = kSmtpcBadArguments;
  if (int failure = data_if_due(session, kSmtpcStageText)) return failure;
  return send_data(session, text, Traffic::kText);
}

int smtpc_send_body(const char* text, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (!stage_between(session, kSmtpcStageHeaders, kSmtpcStageBody)) return bad_stage(session);
  if (text == nullptr) return session->error = kSmtpcBadArguments;
  if (session->stage == kSmtpcStageHeaders) {
    if (int failure = send_data(session, "\r\n", Traffic::kText)) return failure;
  }
  session->stage = kSmtpcStageBody;
  return send_data(session, text, Traffic::kBody);
}

int smtpc_end_message(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  // Stage 18 holds a message the caller wrote whole with smtpc_send_text.
  if (session->stage != kSmtpcStageText && session->stage < kSmtpcStageBody) {
    return bad_stage(session);
  }
  session->stage = kSmtpcStageEnded;
  // RFC 5321 4.1.1.4: the data ends with a line holding a single ".";
  // the line break before it also ends a last line the caller left open.
  for (const char* piece : {"\r\n", ".\r\n"}) {
    if (smtpc::send_step(session, piece, Traffic::kBody) != 0) return kSmtpcSendFailed;
  }
  if (session->end_pause > 0) sleep(static_cast<unsigned>(session->end_pause));
  if (smtpc::receive_step(session) != 0) return kSmtpcReceiveFailed;
  if (session->reply_code > 299) return smtpc::reject(session, kSmtpcMailRejected);
  return 0;
}

int smtpc_send_quit(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  session->stage = kSmtpcStageQuit;
  if (smtpc::send_step(session, "QUIT\r\n", Traffic::kText) != 0) return kSmtpcSendFailed;
  if (smtpc::receive_step(session) != 0) return kSmtpcReceiveFailed;
  session->error = session->reply_code > 299 ? kSmtpcQuitRejected : kSmtpcOk;
  smtpc::close_connection(session);
  session->stage = kSmtpcStageIdle;
  return session->error;
}
