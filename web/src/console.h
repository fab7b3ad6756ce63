// The console's HTTP side: what every route shares (settings, sessions, the
// database), how requests are let in (session, CSRF token, JSON bodies) and
// how answers and errors are written.
#ifndef QUORVANE_WEB_CONSOLE_H_
#define QUORVANE_WEB_CONSOLE_H_

#include "web/src/http.h"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "web/src/accounts.h"
#include "web/src/answers.h"
#include "web/src/client_list.h"
#include "web/src/db.h"
#include "web/src/history.h"
#include "web/src/sessions.h"
#include "web/src/settings.h"
#include "web/src/text.h"

namespace qweb {

// Rejected input: answered 400 with the message and the fields' messages.
struct BadRequest : std::runtime_error {
  BadRequest(const std::string& message, std::map<std::string, std::string> fields = {})
      : std::runtime_error(message), fields(std::move(fields)) {}
  std::map<std::string, std::string> fields;
};
// Answered with the status and message as they are (404, 409 ...).
struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

struct Context {
  WebSettings settings;
  std::string connection_string;
  // The requests' connections; without it each request connects anew.
  std::unique_ptr<DbPool> db_pool;
  // Who may log in, and with which role; read anew whenever its file changes.
  std::unique_ptr<AccountStore> accounts;
  SessionStore sessions;
  LoginThrottle throttle;
  HistoryCache history;
  ClientListCache client_list;
  AnswerTracker answers;
  // Net-SNMP's single-session calls are not made from two threads at once.
  std::mutex snmp_mutex;

  Db open_db() const {
    if (db_pool) return Db(*db_pool);
    return Db(connection_string);
  }
  bool tls() const { return !settings.tls_cert.empty(); }
};

// The session a request carries, if live and its account unchanged, with
// the account's current role. A session whose account is gone or has
// another password since the login is ended here.
std::optional<SessionStore::Session> session_of(Context& context, const http::Request& request);
std::string session_cookie_of(const http::Request& request);

// Routes a handler through the error mapping: BadRequest 400, HttpError its
// status, DbUnavailable 503, DbError and anything else 500 (logged on
// standard error without request data).
using JsonHandler = std::function<void(const http::Request&, http::Response&)>;
http::Handler guarded(JsonHandler handler);

void send_json(http::Response& response, int status, const json& body);
void send_error(http::Response& response, int status, const std::string& message);
// The request's JSON object body; BadRequest if it is none.
json body_of(const http::Request& request);

// AccountStore::update for a route: the last admin and a writer at work
// answer 409, a file that cannot be written 500 (the reason in the log).
void update_accounts(Context& context, const std::function<void(std::vector<Account>&)>& change);

// Registers every route and the gate in front of them on the server.
void install_console(http::Server& server, Context& context);

// The route groups, each in its own file.
void add_session_routes(http::Server& server, Context& context);
void add_account_routes(http::Server& server, Context& context);
void add_overview_routes(http::Server& server, Context& context);
void add_client_routes(http::Server& server, Context& context);
void add_alert_routes(http::Server& server, Context& context);
void add_settings_routes(http::Server& server, Context& context);
void add_mail_routes(http::Server& server, Context& context);
void add_metrics_route(http::Server& server, Context& context);
void add_log_routes(http::Server& server, Context& context);

}  // namespace qweb

#endif  // QUORVANE_WEB_CONSOLE_H_
