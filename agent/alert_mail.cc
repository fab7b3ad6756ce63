#include "agent/alert_mail.h"

#include <cerrno>
#include <chrono>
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
#include "agent/db/console_mail_settings.h"
#include "agent/db/gaps.h"
#include "agent/db/log.h"
#include "agent/db/sql_text.h"
#include "agent/db/unmailed_alerts.h"
#include "agent/globals.h"
#include "agent/mail/alert_notice.h"
#include "agent/mail/plain_message.h"
#include "agent/phase_trace.h"
#include "agent/settings.h"
#include "core/mail_settings.h"

namespace {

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

// Reads the settings: the agent's own and those set in the console (see
// core/mail_settings.h). Mail is on when a recipient is set, also when one
// is not a plain address (then problem says which, and nothing can be sent).
mail_settings load_mail_settings() {
  const MailSettingsInEffect in_effect = mail_settings_in_effect(
      agent_settings_file(), load_console_mail_settings(), kDefaultAlertSender);
  mail_settings s;
  std::string bad;
  if (!parse_addresses(in_effect.to.value, &s.to, &bad) ||
      !parse_addresses(in_effect.cc.value, &s.cc, &bad)) {
    s.on = true;
    s.problem = "the recipient \"" + body_text(bad) + "\" is not a plain address";
    return s;
  }
  if (s.to.empty()) s.to.swap(s.cc);
  s.on = !s.to.empty();
  s.server = in_effect.server.value;
  s.sender = in_effect.sender.value;
  if (std::optional<long> port = parse_number(in_effect.port.value)) {
    s.port = *port;
  } else {
    std::fprintf(stderr, "Setting %s: \"%s\" is not valid; using %s.\n", kMailPort.key,
                 in_effect.port.value.c_str(), kMailPort.fallback);
  }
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

std::string where(const mail_settings& s) { return s.server + ":" + std::to_string(s.port); }

// How one alert message went, and what failed in words for the log.
struct alert_mail_outcome {
  bool accepted = false;
  bool refused_for_content = false;
  uint32_t refused_recipients = 0;
  // What failed, with the server's last reply, when not accepted.
  std::string failure;
};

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
  deadline.seconds = setting_seconds(kMailDeadline);
  deadline.end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline.seconds);
  return deadline;
}

// Sends one message listing the alerts.
alert_mail_outcome send_alert_mail(const mail_settings& s,
                                   const std::vector<unmailed_alert>& alerts,
                                   const mail_deadline& deadline) {
  plain_message message;
  message.sender = s.sender;
  message.to = s.to;
  message.cc = s.cc;
  message.subject = alert_mail_subject(alerts);
  message.body = alert_mail_body(alerts);
  const mail_outcome sent =
      send_plain_message(s.server, static_cast<int>(s.port), message, deadline.end_ms());
  alert_mail_outcome outcome;
  outcome.accepted = sent.accepted;
  outcome.refused_for_content = sent.refused_for_content;
  outcome.refused_recipients = sent.refused_recipients;
  if (!sent.accepted) {
    // Refused, timed out or a name that does not resolve: each wants another fix.
    const std::string error =
        sent.connect_failure.empty() ? sent.error_text : sent.error_text + ": " + sent.connect_failure;
    outcome.failure = format("Alert mail through %s failed: %s (smtpc error %d, last reply %d%s%s)",
                             where(s).c_str(), error.c_str(), sent.error, sent.reply_code,
                             sent.reply_code != 0 ? " " : "",
                             sent.reply_code != 0 ? body_text(sent.reply_text, 200).c_str() : "");
    if (sent.deadline_passed) outcome.failure += "; " + deadline.text();
  }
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
void mark_refused(const unmailed_alert& a, const alert_mail_outcome& outcome) {
  mark_alert_mail_state(a, kAlertMailRefused);
  record_unmailed(
      format("%s for alert %d of %s on %s raised %s: the alert is marked refused and not sent again.",
             outcome.failure.c_str(), a.alertid, body_text(a.stationmacaddress).c_str(),
             body_text(a.apmacaddress).c_str(), utc_time(a.alerttimestamp).c_str()),
      1);
}

void note_refused_recipients(const mail_settings& s, const alert_mail_outcome& outcome) {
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
  std::vector<std::pair<const unmailed_alert*, alert_mail_outcome>> refused;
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
    alert_mail_outcome outcome = send_alert_mail(s, {a}, deadline);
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
  PhaseTimer timer("mail");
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
  const alert_mail_outcome outcome = send_alert_mail(settings, alerts, deadline);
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
