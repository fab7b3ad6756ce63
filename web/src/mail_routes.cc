// Alert mail's settings as the console sets them (the database's
// mail_settings row, which the agent reads at every mail step), which value
// is in effect and where it comes from, and a test message sent the way the
// agent sends alert mail. The mail settings hold no secret.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "agent/mail/addresses.h"
#include "agent/mail/alert_notice.h"
#include "agent/mail/plain_message.h"
#include "core/connection.h"
#include "core/mail_settings.h"
#include "core/values.h"
#include "web/src/console.h"

namespace qweb {

namespace {

// kLongestList bounds the joined list, and the message in read_mail_form spells out its 2000.
constexpr size_t kLongestList = 2000;  // the recipient columns' width
constexpr size_t kLongestAddress = 254;
constexpr size_t kLongestServer = 253;

constexpr const char kTestSubject[] = "Quorvane Monitor test message";

// Ties each API field name to the Setting whose key and environment variable mail_answer reports
// for it.
struct MailField {
  const char* name;  // in the API
  const Setting& setting;
};
const MailField kFields[] = {{"to", kMailTo},         {"cc", kMailCc},     {"sender", kMailSender},
                             {"server", kMailServer}, {"port", kMailPort}};

// The console's row, or none (also on a database without the table, which
// the agent then does without as well).
ConsoleMailSettings stored_mail_settings(Db& db) {
  ConsoleMailSettings stored;
  std::vector<Row> rows;
  try {
    rows = db.query("SELECT FIRST 1 mailto, mailcc, mailsender, mailserver, mailport FROM mail_settings");
  } catch (const DbError&) {
    return stored;
  }
  if (rows.empty()) return stored;
  // A NULL or empty column reads as not set; the port reads as not set only when NULL.
  auto text = [](const Cell& cell) { return cell && !cell->empty() ? std::optional<std::string>(*cell) : std::nullopt; };
  stored.to = text(rows[0][0]);
  stored.cc = text(rows[0][1]);
  stored.sender = text(rows[0][2]);
  stored.server = text(rows[0][3]);
  if (rows[0][4]) stored.port = as_int(rows[0][4]);
  return stored;
}

MailSettingsInEffect in_effect(const ConsoleMailSettings& stored) {
  // The agent's settings file as the console finds it (the same file its
  // database settings come from); the environment is the console's own.
  return mail_settings_in_effect(SettingsFile(kAgentSettingsFile), stored, kDefaultAlertSender);
}

// Any name but the first four gives the port; kFields holds only these five.
const MailSetting& field_of(const MailSettingsInEffect& settings, const std::string& name) {
  if (name == "to") return settings.to;
  if (name == "cc") return settings.cc;
  if (name == "sender") return settings.sender;
  if (name == "server") return settings.server;
  return settings.port;
}

// What is wrong with the settings in effect, or "" when mail can go.
std::string problem_of(const MailSettingsInEffect& settings, std::vector<std::string>* to,
                       std::vector<std::string>* cc, long* port) {
  // Checks run in a fixed order (recipients, port, server, sender), and only the first problem is
  // told. to and cc are filled even when a later check fails, which mail_answer relies on.
  std::string bad;
  if (!parse_addresses(settings.to.value, to, &bad) || !parse_addresses(settings.cc.value, cc, &bad)) {
    return "the recipient \"" + bad + "\" is not a plain address";
  }
  // CC addresses alone are sent as To, as the agent does.
  if (to->empty()) to->swap(*cc);
  // After the swap cc is empty, so CC-only recipients are sent once, as To; when both lists are
  // empty there is no recipient.
  if (to->empty()) return "no recipient is set";
  std::optional<long> number = parse_number(settings.port.value);
  // A port of 0 or 70000, or text that is no number, gives this problem.
  if (!number || *number < 1 || *number > 65535) return "the mail port \"" + settings.port.value + "\" is not a port";
  *port = *number;
  if (settings.server.value.empty()) return "no mail server is set";
  if (!plain_address(settings.sender.value)) return "the sender \"" + settings.sender.value + "\" is not a plain address";
  return "";
}

json mail_answer(const ConsoleMailSettings& stored) {
  const MailSettingsInEffect settings = in_effect(stored);
  auto text = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
  json console{{"to", text(stored.to)},
               {"cc", text(stored.cc)},
               {"sender", text(stored.sender)},
               {"server", text(stored.server)},
               {"port", stored.port ? json(*stored.port) : json(nullptr)}};
  // Each field reports its value, where that value came from, and the settings-file key and
  // environment variable that would set it.
  json effective = json::object();
  for (const MailField& field : kFields) {
    const MailSetting& value = field_of(settings, field.name);
    effective[field.name] = json{{"value", display_text(value.value)},
                                 {"source", mail_setting_source_name(value.source)},
                                 {"key", field.setting.key},
                                 {"variable", field.setting.environment}};
  }
  std::vector<std::string> to, cc;
  long port = 0;
  const std::string problem = problem_of(settings, &to, &cc, &port);
  // on is false only when no recipient is set at all; a malformed recipient or a later problem
  // still counts as on.
  return json{{"console", console},
              {"in_effect", effective},
              {"on", !to.empty() || !cc.empty() || problem.rfind("the recipient", 0) == 0},
              {"problem", problem.empty() ? json(nullptr) : json(display_text(problem))},
              {"settings_file", kAgentSettingsFile}};
}

// A field of the form: text, or null/"" for "not set here".
std::optional<std::string> form_text(const json& body, const char* name, std::map<std::string, std::string>* errors) {
  // Absent, null and blank-after-trimming values all give none; a non-string records an error and
  // gives none.
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  if (!body[name].is_string()) {
    (*errors)[name] = "must be text";
    return std::nullopt;
  }
  std::string text(until_zero(body[name].get<std::string>()));
  std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ConsoleMailSettings read_mail_form(const json& body) {
  std::map<std::string, std::string> errors;
  ConsoleMailSettings form;
  // Each list is parsed and rejoined with ", " so that the stored form has one spelling, and the
  // 2000 limit applies to the joined text. A list that parses to nothing is stored as not set.
  for (const char* list : {"to", "cc"}) {
    std::optional<std::string> text = form_text(body, list, &errors);
    if (!text) continue;
    std::vector<std::string> addresses;
    std::string bad;
    if (!parse_addresses(*text, &addresses, &bad)) {
      errors[list] = "\"" + display_text(bad) + "\" is not a plain address such as ops@example.org";
      continue;
    }
    std::string joined;
    for (const std::string& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
    if (joined.size() > kLongestList) {
      errors[list] = "at most 2000 characters of addresses";
      continue;
    }
    (std::string(list) == "to" ? form.to : form.cc) = joined.empty() ? std::nullopt : std::optional(joined);
  }
  form.sender = form_text(body, "sender", &errors);
  // The sender must be one plain address of at most 254 bytes.
  if (form.sender && (!plain_address(*form.sender) || form.sender->size() > kLongestAddress)) {
    errors["sender"] = "a plain address such as monitor@example.org";
  }
  form.server = form_text(body, "server", &errors);
  if (form.server) {
    // Only letters, digits, dots and hyphens within 253 bytes pass. mail.example.org does, but
    // mail_1 or a name with a port does not. isalnum is given an unsigned char, as the C library
    // requires.
    bool name = form.server->size() <= kLongestServer;
    for (char c : *form.server) name = name && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
    if (!name) errors["server"] = "a host name or IPv4 address, such as mail.example.org";
  }
  if (body.contains("port") && !body["port"].is_null()) {
    // The port must be a JSON integer: 25.0 or "25" is refused even though it names a valid port.
    if (!body["port"].is_number_integer() || body["port"].get<int64_t>() < 1 || body["port"].get<int64_t>() > 65535) {
      errors["port"] = "a port is a whole number from 1 to 65535";
    } else {
      form.port = body["port"].get<long>();
    }
  }
  // Every field is checked before this throw, so the form shows all its errors at once.
  if (!errors.empty()) throw BadRequest("please correct the marked fields", errors);
  return form;
}

Param optional_param(const std::optional<std::string>& text) { return text ? Param{*text} : Param{}; }

// The whole mail step's deadline of the agent, which the test keeps to.
long deadline_seconds() {
  // A missing, unreadable or below-1 value in the agent's settings file falls back to
  // kMailDeadline.fallback.
  std::optional<long> seconds = parse_number(SettingsFile(kAgentSettingsFile).text(kMailDeadline));
  return seconds && *seconds >= 1 ? *seconds : std::atol(kMailDeadline.fallback);
}

std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[40] = "";
  // gmtime_r is used rather than gmtime because routes run on worker threads; the text needs 23 of
  // the 40 bytes.
  gmtime_r(&now, &parts);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

json send_test_message(const ConsoleMailSettings& stored, const std::string& user) {
  const MailSettingsInEffect settings = in_effect(stored);
  std::vector<std::string> to, cc;
  long port = 0;
  const std::string problem = problem_of(settings, &to, &cc, &port);
  // Nothing is sent while the settings have a problem, and the 409 carries problem_of's text.
  if (!problem.empty()) throw HttpError(409, "no test message sent: " + problem);
  plain_message message;
  message.sender = settings.sender.value;
  message.to = to;
  message.cc = cc;
  message.subject = kTestSubject;
  // where is the server and port as problem_of checked them, shown in the body and in the answer.
  const std::string where = settings.server.value + ":" + std::to_string(port);
  // Lines end in CRLF, as mail text does on the wire.
  message.body = "Quorvane Monitor test message\r\n\r\n"
                 "     This message was sent from the web console by " + user + " at " + utc_now() + ",\r\n"
                 "     through " + where + ", the way the agent sends alert mail.\r\n"
                 "     Alert mail will reach you at this address.\r\n";
  const long seconds = deadline_seconds();
  // The deadline goes over as an absolute steady-clock time in milliseconds, reckoned once here
  // from the agent's mail deadline.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const mail_outcome outcome = send_plain_message(
      settings.server.value, static_cast<int>(port), message,
      std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count());
  json recipients = json::array();
  // recipients lists To then CC as actually sent, after any CC-only swap.
  for (const auto* list : {&to, &cc}) {
    for (const std::string& a : *list) recipients.push_back(a);
  }
  json answer{{"ok", outcome.accepted},
              {"server", display_text(where)},
              {"recipients", recipients},
              {"reply", outcome.reply_line().empty() ? json(nullptr) : json(display_text(outcome.reply_line()))}};
  // An accepted message reports the recipients the server refused. A failure joins the error text
  // with the connection failure and notes a passed deadline.
  if (outcome.accepted) {
    answer["refused_recipients"] = outcome.refused_recipients;
  } else {
    std::string error = outcome.error_text;
    // Refused, timed out or a name that does not resolve: each wants another fix.
    if (!outcome.connect_failure.empty()) error += ": " + outcome.connect_failure;
    if (outcome.deadline_passed) error += " (the mail deadline of " + std::to_string(seconds) + " s passed)";
    answer["error"] = error;
  }
  return answer;
}

}  // namespace

void add_mail_routes(http::Server& server, Context& context) {
  server.Get("/api/settings/mail", guarded([&context](const http::Request&, http::Response& response) {
    Db db = context.open_db();
    send_json(response, 200, mail_answer(stored_mail_settings(db)));
  }));

  server.Put("/api/settings/mail", guarded([&context](const http::Request& request, http::Response& response) {
    // The form is checked before a database connection is taken.
    const ConsoleMailSettings form = read_mail_form(body_of(request));
    Db db = context.open_db();
    // The six values fill both the update and the insert, in their column order; an unset field
    // becomes an empty Param.
    const std::vector<Param> values{optional_param(form.to), optional_param(form.cc), optional_param(form.sender),
                                    optional_param(form.server),
                                    form.port ? Param{static_cast<int32_t>(*form.port)} : Param{},
                                    static_cast<int32_t>(std::time(nullptr))};
    db.begin();
    // With no WHERE the update sets every row, and a row is inserted only when it sets none. Both
    // run inside the same transaction, so this route never adds a second row.
    if (db.exec("UPDATE mail_settings SET mailto = ?, mailcc = ?, mailsender = ?, mailserver = ?, mailport = ?, "
                "updatedtimestamp = ?",
                values) == 0) {
      db.exec("INSERT INTO mail_settings (mailto, mailcc, mailsender, mailserver, mailport, updatedtimestamp) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              values);
    }
    db.commit();
    // The answer is read back after commit, so it shows what is stored and in effect.
    send_json(response, 200, mail_answer(stored_mail_settings(db)));
  }));

  server.Post("/api/settings/mail/test", guarded([&context](const http::Request& request, http::Response& response) {
    ConsoleMailSettings stored;
    {
      // The connection goes back to the pool before the wait for the server.
      Db db = context.open_db();
      stored = stored_mail_settings(db);
    }
    // Without a session, the message names the user "?".
    std::optional<SessionStore::Session> session = session_of(context, request);
    send_json(response, 200, send_test_message(stored, session ? session->user : "?"));
  }));
}

}  // namespace qweb
