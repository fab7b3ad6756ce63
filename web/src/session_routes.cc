// Login, logout and the session's state.
#include <openssl/crypto.h>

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

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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
    if (long wait = context.throttle.admit(address)) {
      response.set_header("Retry-After", std::to_string(wait));
      send_json(response, 429,
                json{{"error", "too many failed logins; try again in " + std::to_string(wait) + " seconds"},
                     {"retry_after", wait}});
      return;
    }
    const WebSettings& settings = context.settings;
    // The hash is computed even for a wrong user, so that the answer's time
    // does not tell which of the two was wrong.
    bool password_right = verify_password(password, settings.password_hash);
    bool user_right = !settings.user.empty() && same_text(user, settings.user);
    if (!(password_right && user_right)) {
      context.throttle.failed(address);
      send_error(response, 401, "wrong user or password");
      return;
    }
    context.throttle.succeeded(address);
    SessionStore::Created created = context.sessions.create(settings.user);
    response.set_header("Set-Cookie", cookie(context, created.id, false));
    send_json(response, 200, json{{"user", settings.user}, {"csrf_token", created.csrf_token}});
  }));

  server.Get("/api/session", guarded([&context](const http::Request& request, http::Response& response) {
    std::optional<SessionStore::Session> session = session_of(context, request);
    if (!session) throw HttpError(401, "login required");
    send_json(response, 200, json{{"user", session->user}, {"csrf_token", session->csrf_token}});
  }));

  server.Post("/api/logout", guarded([&context](const http::Request& request, http::Response& response) {
    context.sessions.end(session_cookie_of(request));
    response.set_header("Set-Cookie", cookie(context, "", true));
    response.status = 204;
  }));
}

}  // namespace qweb
