// Login, logout, the session's state and a person's own password.
#include "web/src/console.h"
#include "web/src/password.h"

namespace qweb {

namespace {

std::string cookie(const Context& context, const std::string& value, bool clear) {
  std::string text = std::string("quorvane_session=") + value + "; Path=/; HttpOnly; SameSite=Strict";
  if (context.tls()) text += "; Secure";
  if (clear) text += "; Max-Age=0";
  return text;
}

std::string required_text(const json& body, const char* name, std::map<std::string, std::string>* missing) {
  if (!body.contains(name) || !body[name].is_string()) {
    (*missing)[name] = "needed, as text";
    return "";
  }
  return body[name].get<std::string>();
}

// Starts a session for the account and answers with it.
void start_session(Context& context, const Account& account, http::Response& response, int status) {
  SessionStore::Created created = context.sessions.create(account.name, account.password_hash);
  response.set_header("Set-Cookie", cookie(context, created.id, false));
  send_json(response, status,
            json{{"user", account.name}, {"role", role_name(account.role)}, {"csrf_token", created.csrf_token}});
}

// Answers 429 when the address must still wait before it may check a
// password; true when it may go on.
bool admitted(Context& context, const std::string& address, http::Response& response) {
  long wait = context.throttle.admit(address);
  if (wait == 0) return true;
  response.set_header("Retry-After", std::to_string(wait));
  send_json(response, 429,
            json{{"error", "too many failed logins; try again in " + std::to_string(wait) + " seconds"},
                 {"retry_after", wait}});
  return false;
}

}  // namespace

void add_session_routes(http::Server& server, Context& context) {
  server.Post("/api/login", guarded([&context](const http::Request& request, http::Response& response) {
    const std::string& address = request.remote_addr;
    json body = body_of(request);
    if (!body.contains("user") || !body["user"].is_string() || !body.contains("password") ||
        !body["password"].is_string()) {
      throw BadRequest("user and password are required");
    }
    const std::string user = body["user"].get<std::string>();
    const std::string password = body["password"].get<std::string>();
    if (!admitted(context, address, response)) return;
    std::shared_ptr<const AccountStore::Snapshot> accounts = context.accounts->current();
    const Account* account = accounts->find(user);
    bool password_right = verify_password(password, account ? account->password_hash : stand_in_hash());
    if (!(password_right && account)) {
      context.throttle.failed(address);
      send_error(response, 401, "wrong user or password");
      return;
    }
    context.throttle.succeeded(address);
    start_session(context, *account, response, 200);
  }));

  server.Get("/api/session", guarded([&context](const http::Request& request, http::Response& response) {
    std::optional<SessionStore::Session> session = session_of(context, request);
    if (!session) throw HttpError(401, "login required");
    send_json(response, 200,
              json{{"user", session->user}, {"role", role_name(session->role)}, {"csrf_token", session->csrf_token}});
  }));

  server.Post("/api/logout", guarded([&context](const http::Request& request, http::Response& response) {
    context.sessions.end(session_cookie_of(request));
    response.set_header("Set-Cookie", cookie(context, "", true));
    response.status = 204;
  }));

  // The signed-in person's own password, for admins and viewers alike. It
  // asks for the current one (under the login's brake), so that a session
  // left open cannot take the account over. The account's other sessions
  // end; this one goes on under a new session id.
  server.Post("/api/session/password", guarded([&context](const http::Request& request, http::Response& response) {
    std::optional<SessionStore::Session> session = session_of(context, request);
    if (!session) throw HttpError(401, "login required");
    json body = body_of(request);
    std::map<std::string, std::string> problems;
    const std::string current = required_text(body, "current_password", &problems);
    const std::string wanted = required_text(body, "new_password", &problems);
    if (problems.empty()) {
      if (const char* why = new_password_problem(wanted)) problems["new_password"] = why;
    }
    if (!problems.empty()) throw BadRequest("please correct the marked fields", problems);
    if (!admitted(context, request.remote_addr, response)) return;
    if (!verify_password(current, session->password_hash)) {
      context.throttle.failed(request.remote_addr);
      throw BadRequest("please correct the marked fields", {{"current_password", "this is not your password"}});
    }
    context.throttle.succeeded(request.remote_addr);
    const std::string hash = hash_password(wanted);
    Account changed;
    update_accounts(context, [&](std::vector<Account>& accounts) {
      for (Account& account : accounts) {
        // Changed only if no one else changed it since this session began.
        if (account.name == session->user && account.password_hash == session->password_hash) {
          account.password_hash = hash;
          changed = account;
          return;
        }
      }
      throw HttpError(401, "login required");
    });
    context.sessions.end(session_cookie_of(request));
    start_session(context, changed, response, 200);
  }));
}

}  // namespace qweb
