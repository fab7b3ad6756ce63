#include "web/src/console.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>

#include "web/src/host.h"
#include "web/src/text.h"

namespace qweb {

namespace {

constexpr const char kCookieName[] = "quorvane_session";
constexpr const char kViewOnly[] = "this account may only view; changes need an admin account";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Pages and files anyone may fetch: the login page and what it loads.
bool public_path(const std::string& path) {
  return path == "/login.html" || starts_with(path, "/assets/") || path == "/favicon.ico";
}

// Every byte but RFC 3986's unreserved characters as %XX, so that a text
// goes whole into one query value.
std::string percent_encoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The login page with the page asked for as `next`, so that signing in
// returns there (the login page follows only paths of this console).
std::string login_location(const http::Request& request) {
  std::string page = request.path;
  char separator = '?';
  for (const auto& [key, value] : request.params) {
    page += separator + percent_encoded(key) + '=' + percent_encoded(value);
    separator = '&';
  }
  return "/login.html?next=" + percent_encoded(page);
}

bool is_change(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// The changes a viewer may make too: they touch only the person's own
// session and password.
bool change_open_to_every_account(const std::string& method, const std::string& path) {
  static const struct {
    const char* method;
    const char* path;
  } kOpen[] = {{"POST", "/api/logout"}, {"POST", "/api/session/password"}};
  for (const auto& open : kOpen) {
    if (method == open.method && path == open.path) return true;
  }
  return false;
}

// The gate runs before the body is read, so a body is known by its headers.
bool has_non_json_body(const http::Request& request) {
  bool has_body = request.has_header("Transfer-Encoding") ||
                  (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
  return has_body && request.get_header_value("Content-Type").rfind("application/json", 0) != 0;
}

// What the gate decides for one request before any route sees it (and
// before its body is read); true when it has answered.
bool gate(Context& context, const http::Request& request, http::Response& response) {
  // A name the console does not answer to is a page of another site that
  // reached it through its own DNS (rebinding): nothing else is looked at,
  // /metrics and the login included.
  if (!host_allowed(request.get_header_value("Host"), request.local_addr, context.settings)) {
    send_error(response, 421, "this console does not answer to that host name");
    return true;
  }
  const std::string& path = request.path;
  // The metrics route decides itself: it also takes basic authentication.
  if (path == "/metrics") return false;
  bool api = starts_with(path, "/api/");
  if (api && path == "/api/login" && request.method == "POST") {
    // The login has no session to protect yet; it still takes JSON only, so
    // that a form on another site cannot post to it.
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      send_error(response, 415, "the request body must be JSON");
      return true;
    }
    return false;
  }
  if (!api && public_path(path)) return false;
  std::optional<SessionStore::Session> session = session_of(context, request);
  if (!session) {
    if (api) {
      send_error(response, 401, "login required");
    } else {
      response.status = 303;
      response.set_header("Location", login_location(request));
    }
    return true;
  }
  if (is_change(request.method)) {
    const std::string token = request.get_header_value("X-CSRF-Token");
    if (token.size() != session->csrf_token.size() ||
        CRYPTO_memcmp(token.data(), session->csrf_token.data(), token.size()) != 0) {
      send_error(response, 403, "missing or wrong CSRF token");
      return true;
    }
    if (has_non_json_body(request)) {
      send_error(response, 415, "the request body must be JSON");
      return true;
    }
    // Every change but a person's own session and password needs an
    // account that may change things; this is the one check of it.
    if (!change_open_to_every_account(request.method, path) && !may_change_settings(*session)) {
      send_error(response, 403, kViewOnly);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string session_cookie_of(const http::Request& request) {
  // Cookie: a=b; quorvane_session=<id>; ...
  const std::string header = request.get_header_value("Cookie");
  const std::string wanted = std::string(kCookieName) + "=";
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    if (starts_with(part, wanted.c_str())) return part.substr(wanted.size());
    start = end + 1;
  }
  return "";
}

std::optional<SessionStore::Session> session_of(Context& context, const http::Request& request) {
  std::string id = session_cookie_of(request);
  if (id.empty()) return std::nullopt;
  std::optional<SessionStore::Session> session = context.sessions.use(id);
  if (!session) return std::nullopt;
  std::shared_ptr<const AccountStore::Snapshot> accounts = context.accounts->current();
  const Account* account = accounts->find(session->user);
  if (account == nullptr || account->password_hash != session->password_hash) {
    context.sessions.end(id);
    return std::nullopt;
  }
  session->role = account->role;
  return session;
}

void send_json(http::Response& response, int status, const json& body) {
  response.status = status;
  // Stored texts were made valid UTF-8 by text_value; replace guards any
  // other path.
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(http::Response& response, int status, const std::string& message) {
  send_json(response, status, json{{"error", message}});
}

json body_of(const http::Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw BadRequest("the request body is not a JSON object");
  return body;
}


http::Handler guarded(JsonHandler handler) {
  return [handler](const http::Request& request, http::Response& response) {
    try {
      handler(request, response);
    } catch (const BadRequest& error) {
      json body{{"error", error.what()}};
      if (!error.fields.empty()) body["fields"] = error.fields;
      send_json(response, 400, body);
    } catch (const HttpError& error) {
      send_error(response, error.status, error.what());
    } catch (const DbUnavailable& error) {
      std::fprintf(stderr, "quorvaneweb: database unavailable: %s\n", error.what());
      send_error(response, 503, "database unavailable");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quorvaneweb: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(),
                   error.what());
      send_error(response, 500, "internal error");
    }
  };
}

void install_console(http::Server& server, Context& context) {
  http::Headers headers{{"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"X-Frame-Options", "DENY"},
                        {"Referrer-Policy", "no-referrer"},
                        // The chart library measures an em with one fixed
                        // inline style; only that style, by its hash, is let in.
                        {"Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                         "style-src 'self' 'unsafe-hashes' 'sha256-MJyOH6fkfzWPCLv2CfAAYjOtxkqoLBYZsmiMyy1D4sc='"}};
  // A browser that once reached the console over TLS never falls back to
  // plain HTTP for it, where a session cookie could be read on the way.
  if (context.tls()) headers.emplace("Strict-Transport-Security", "max-age=63072000");
  server.set_default_headers(std::move(headers));
  server.set_gate([&context](const http::Request& request, http::Response& response) {
    return gate(context, request, response);
  });
  server.set_error_handler([](const http::Request& request, http::Response& response) {
    // Unknown API routes answer JSON like every other API error.
    if (request.path.rfind("/api/", 0) == 0 && response.body.empty()) {
      send_error(response, response.status, response.status == 404 ? "no such route" : "request refused");
    }
  });
  server.limits().max_body_bytes = 1 << 20;
  server.set_static_dir(context.settings.static_dir);
  add_session_routes(server, context);
  add_account_routes(server, context);
  add_overview_routes(server, context);
  add_client_routes(server, context);
  add_alert_routes(server, context);
  add_settings_routes(server, context);
  add_mail_routes(server, context);
  add_metrics_route(server, context);
  add_log_routes(server, context);
}

}  // namespace qweb
