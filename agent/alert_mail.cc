#include "agent/alert_mail.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/alert_mail_text.h"
#include "agent/db/gaps.h"
#include "agent/db/log.h"
#include "agent/db/sql_text.h"
#include "agent/db/unmailed_alerts.h"
#include "agent/mail/alert_notice.h"
#include "agent/mail/smtpc.h"
#include "agent/globals.h"
#include "agent/settings.h"

namespace {

constexpr Setting kServer{"mail_server", "QUORVANE_MAIL_SERVER", "127.0.0.1"};
constexpr Setting kPort{"mail_port", "QUORVANE_MAIL_PORT", "25"};
constexpr Setting kSender{"mail_sender", "QUORVANE_MAIL_SENDER", kDefaultAlertSender};
constexpr Setting kTo{"mail_to", "QUORVANE_MAIL_TO", ""};
constexpr Setting kCc{"mail_cc", "QUORVANE_MAIL_CC", ""};
constexpr Setting kMailDeadline{"mail_deadline", "QUORVANE_MAIL_DEADLINE", "30"};

// Header lines after smtpc's own: the body is UTF-8 text, sent as it is.
constexpr char kMimeHeaders[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n";

struct mail_settings {
  bool on = false;  // some recipient is set
  std::string server;
  long port = 25;
  std::string sender;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  // Why the settings cannot be used, for the log; empty when they can.
  std::string problem;
};

// Reads the settings. Mail is on when a recipient is set, also when one is
// not a plain address (then problem says which, and nothing can be sent).
mail_settings load_mail_settings() {
  mail_settings s;
  std::string bad;
  if (!parse_addresses(setting_text(kTo), &s.to, &bad) ||
      !parse_addresses(setting_text(kCc), &s.cc, &bad)) {
    s.on = true;
    s.problem = "the recipient \"" + body_text(bad) + "\" is not a plain address";
    return s;
  }
  if (s.to.empty()) s.to.swap(s.cc);
  s.on = !s.to.empty();
  s.server = setting_text(kServer);
  s.port = setting_number(kPort);
  s.sender = setting_text(kSender);
  if (s.server.empty()) {
    s.problem = "no mail server is set";
  } else if (s.port < 1 || s.port > 65535) {
    s.problem = "the mail port " + std::to_string(s.port) + " is not a port";
  } else if (!plain_address(s.sender)) {
    s.problem = "the sender \"" + body_text(s.sender) + "\" is not a plain address";
  }
  return s;
}

// The start of the current period with mail on: the noted one, or this
// cycle's, noted now.
int32_t mail_period_start(int32_t cycle_start) {
  {
    std::ifstream in(kAlertMailSinceFile);
    long long noted = 0;
    if (in >> noted && noted > 0 && noted <= cycle_start) return static_cast<int32_t>(noted);
  }
  std::FILE* out = std::fopen(kAlertMailSinceFile, "w");
  bool written = out != nullptr && std::fprintf(out, "%d\n", cycle_start) > 0;
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr,
                 "Unable to write %s (%s): alerts of earlier cycles whose mail failed are "
                 "not mailed.\n",
                 kAlertMailSinceFile, std::strerror(errno));
  }
  return cycle_start;
}

// Mail is off: the next cycle with mail on starts a new period.
void end_mail_period() {
  if (std::remove(kAlertMailSinceFile) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "Unable to remove %s: %s\n", kAlertMailSinceFile, std::strerror(errno));
  }
}

struct SessionFree {
  void operator()(smtpc_session* session) const { smtpc_session_free(session); }
};

std::string where(const mail_settings& s) { return s.server + ":" + std::to_string(s.port); }

// How one message went.
struct mail_outcome {
  bool accepted = false;
  // A permanent refusal of the message itself (5xx at the end of data):
  // sending the same text again would meet the same answer.
  bool refused_for_content = false;
  // What failed, with the server's last reply, when not accepted.
  std::string failure;
  // Recipients the server refused when it accepted the message for others.
  uint32_t refused_recipients = 0;
};

// The server's own words, made fit for a logs row.
std::string server_reply(smtpc_session* m) {
  if (m->reply_text == nullptr) return std::string();
  std::string_view text(m->reply_text->str, m->reply_text->len);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return body_text(text, 200);
}

// The mail step's end: every message of a cycle shares it, so that a slow
// or silent server costs the cycle at most this long, however many replies
// it drags out.
struct mail_deadline {
  long seconds = 0;
  std::chrono::steady_clock::time_point end;

  bool passed() const { return std::chrono::steady_clock::now() >= end; }
  int64_t end_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
  }
  std::string text() const {
    return format("the mail step's deadline of %ld seconds passed", seconds);
  }
};

mail_deadline start_mail_deadline() {
  mail_deadline deadline;
  deadline.seconds = setting_number(kMailDeadline);
  if (deadline.seconds < 1) {
    std::fprintf(stderr, "Setting %s: %ld is not a deadline; using %s.\n", kMailDeadline.key,
                 deadline.seconds, kMailDeadline.fallback);
    deadline.seconds = std::atol(kMailDeadline.fallback);
  }
  deadline.end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline.seconds);
  return deadline;
}

// Sends one message.
mail_outcome send_alert_mail(const mail_settings& s, const std::string& body,
                             const mail_deadline& deadline) {
  std::unique_ptr<smtpc_session, SessionFree> session(smtpc_session_new());
  if (!session) throw std::bad_alloc();
  smtpc_session* m = session.get();
  m->deadline_ms = deadline.end_ms();
  // The final reply is waited for anyway; smtpc's pause before it would
  // only lengthen the cycle.
  m->end_pause = 0;
  // Addresses were checked plain; angle brackets make them what MAIL FROM,
  // RCPT TO and the header lines expect (RFC 5321 4.1.2, RFC 5322 3.4).
  int result = smtpc_set_sender_subject(("<" + s.sender + ">").c_str(), kAlertNoticeSubject, m);
  for (const std::string& a : s.to) {
    if (result == 0) result = smtpc_add_address(kSmtpcTo, ("<" + a + ">").c_str(), m);
  }
  for (const std::string& a : s.cc) {
    if (result == 0) result = smtpc_add_address(kSmtpcCc, ("<" + a + ">").c_str(), m);
  }
  if (result == 0) result = smtpc_open(s.server.c_str(), static_cast<int>(s.port), m);
  if (result == 0) result = smtpc_send_envelope(m);
  const uint32_t recipients = static_cast<uint32_t>(s.to.size() + s.cc.size());
  // Every recipient refused: there is no one to send the data to (the
  // session closes the connection when it is freed).
  if (result == 0 && m->to_rejected + m->cc_rejected == recipients) result = m->error;
  if (result == 0) result = smtpc_send_headers(m);
  if (result == 0) result = smtpc_send_text(kMimeHeaders, m);
  if (result == 0) result = smtpc_send_body(body.c_str(), m);
  if (result == 0) result = smtpc_end_message(m);
  mail_outcome outcome;
  if (result != 0) {
    outcome.refused_for_content = result == kSmtpcMailRejected && m->reply_code >= 500;
    outcome.failure = format("Alert mail through %s failed: %s (smtpc error %d, last reply %d%s%s)",
                             where(s).c_str(), smtpc_error_text(m), smtpc_error_code(m),
                             m->reply_code, m->reply_code != 0 ? " " : "",
                             m->reply_code != 0 ? server_reply(m).c_str() : "");
    if (deadline.passed()) {
      outcome.refused_for_content = false;
      outcome.failure += "; " + deadline.text();
    }
    return outcome;
  }
  outcome.accepted = true;
  outcome.refused_recipients = m->to_rejected + m->cc_rejected;
  // The message is the server's now; how QUIT goes changes nothing.
  smtpc_send_quit(m);
  return outcome;
}

std::string stay_unmailed(size_t count) {
  return format("; %zu %s unmailed.", count, count == 1 ? "alert stays" : "alerts stay");
}

// Alert mail that did not go: its logs row, and a gap record, which
// /metrics counts as a mail failure, for `unmailed` alerts.
void record_unmailed(const std::string& text, size_t unmailed) {
  write_log_db_entry(text);
  const int32_t now = get_time();
  note_gap({gap_kind::kMailNotSent, "", now, now, static_cast<int32_t>(unmailed), text});
}

// The server refused a message that listed this alert alone.
void mark_refused(const unmailed_alert& a, const mail_outcome& outcome) {
  mark_alert_mail_state(a, kAlertMailRefused);
  record_unmailed(
      format("%s for alert %d of %s on %s raised %s: the alert is marked refused and not sent again.",
             outcome.failure.c_str(), a.alertid, body_text(a.stationmacaddress).c_str(),
             body_text(a.apmacaddress).c_str(), utc_time(a.alerttimestamp).c_str()),
      1);
}

void note_refused_recipients(const mail_settings& s, const mail_outcome& outcome) {
  if (outcome.refused_recipients == 0) return;
  write_log_db_entry(format("Alert mail through %s: the server refused %u of %zu recipients.",
                            where(s).c_str(), outcome.refused_recipients,
                            s.to.size() + s.cc.size()));
}

// Refusals of single alerts, with none accepted yet, after which the server
// is taken to refuse every message rather than some for their content.
constexpr size_t kRefusalsWithoutAcceptance = 3;

// After the server refused a message listing several alerts for its
// content, each alert goes alone. The ones it accepts are mailed. The ones
// it refuses are marked refused, never to be sent again, but only once it
// has accepted another: a server that refuses every message (a policy, a
// full mailbox) says nothing about any one alert, and those alerts stay
// unmailed. Stops at the first failure of another kind (server away...):
// the alerts not sent stay unmailed for the next cycle. Returns how many stay
// unmailed (those marked refused are done with).
size_t mail_one_by_one(const mail_settings& s, const std::vector<unmailed_alert>& alerts,
                       const mail_deadline& deadline) {
  std::vector<std::pair<const unmailed_alert*, mail_outcome>> refused;
  bool any_accepted = false;
  size_t mailed = 0;
  for (size_t i = 0; i < alerts.size(); ++i) {
    const unmailed_alert& a = alerts[i];
    if (deadline.passed()) {
      record_unmailed(format("Alert mail through %s: %s", where(s).c_str(),
                             deadline.text().c_str()) +
                          stay_unmailed(alerts.size() - i),
                      alerts.size() - i);
      break;
    }
    mail_outcome outcome = send_alert_mail(s, alert_mail_body({a}), deadline);
    if (outcome.accepted) {
      mark_alert_mail_state(a, kAlertMailed);
      note_refused_recipients(s, outcome);
      any_accepted = true;
      ++mailed;
      continue;
    }
    if (!outcome.refused_for_content) {
      record_unmailed(outcome.failure + stay_unmailed(alerts.size() - i), alerts.size() - i);
      break;
    }
    refused.emplace_back(&a, std::move(outcome));
    if (!any_accepted && refused.size() >= kRefusalsWithoutAcceptance) {
      record_unmailed(format("Alert mail through %s: the server refused each of the first %zu "
                             "alerts alone too, so it refuses every message",
                             where(s).c_str(), refused.size()) +
                          stay_unmailed(alerts.size()),
                      alerts.size());
      return alerts.size();
    }
  }
  if (!any_accepted) {
    if (!refused.empty()) {
      record_unmailed(refused.back().second.failure + " for each alert alone too" +
                          stay_unmailed(refused.size()),
                      refused.size());
    }
    return alerts.size();
  }
  for (const auto& [alert, outcome] : refused) mark_refused(*alert, outcome);
  return alerts.size() - mailed - refused.size();
}

}  // namespace

std::optional<int32_t> mail_new_alerts(int32_t cycle_start) {
  const mail_settings settings = load_mail_settings();
  if (!settings.on) {
    end_mail_period();
    return std::nullopt;
  }
  const std::vector<unmailed_alert> alerts = load_unmailed_alerts(mail_period_start(cycle_start));
  const auto all = static_cast<int32_t>(alerts.size());
  if (alerts.empty()) return 0;
  if (!settings.problem.empty()) {
    record_unmailed(format("Alert mail not sent: %s; %zu %s unmailed.", settings.problem.c_str(),
                           alerts.size(), alerts.size() == 1 ? "alert stays" : "alerts stay"),
                    alerts.size());
    return all;
  }
  const mail_deadline deadline = start_mail_deadline();
  const mail_outcome outcome = send_alert_mail(settings, alert_mail_body(alerts), deadline);
  if (outcome.accepted) {
    for (const unmailed_alert& a : alerts) mark_alert_mail_state(a, kAlertMailed);
    note_refused_recipients(settings, outcome);
    return 0;
  }
  if (!outcome.refused_for_content) {
    record_unmailed(outcome.failure + stay_unmailed(alerts.size()), alerts.size());
    return all;
  }
  if (alerts.size() == 1) {
    // Alone, it cannot be told from a server that refuses everything; with
    // the next cycle's alerts it goes one by one.
    record_unmailed(outcome.failure + stay_unmailed(1), 1);
    return all;
  }
  // One alert the server will not take must not hold back every other.
  write_log_db_entry(outcome.failure + format("; the %zu alerts go one by one.", alerts.size()));
  return static_cast<int32_t>(mail_one_by_one(settings, alerts, deadline));
}
