// The console's accounts: listed to every signed-in person, added, changed
// and removed by admins (the gate refuses a viewer's changes). Passwords go
// in and are stored as hashes; neither comes back out.
#include <cstdio>

#include "web/src/console.h"
#include "web/src/password.h"

namespace qweb {

namespace {

// The outward form of an account, used by the list, add and change replies: name and role name
// only, so the password hash never reaches a response.
json account_json(const Account& account) { return json{{"name", account.name}, {"role", role_name(account.role)}}; }

// The role field of a form, checked; nullopt when the form has none.
std::optional<Role> role_field(const json& body, std::map<std::string, std::string>* problems) {
  // An absent role is nullopt with no problem, so a change can leave the role alone; a role that
  // is not the text admin or viewer is also nullopt but records a problem, and callers tell the
  // two cases apart by looking in problems.
  if (!body.contains("role")) return std::nullopt;
  std::optional<Role> role = body["role"].is_string() ? parse_role(body["role"].get<std::string>()) : std::nullopt;
  if (!role) (*problems)["role"] = "the role is admin or viewer";
  return role;
}

std::optional<std::string> password_field(const json& body, std::map<std::string, std::string>* problems) {
  if (!body.contains("password")) return std::nullopt;
  if (!body["password"].is_string()) {
    (*problems)["password"] = "must be text";
    return std::nullopt;
  }
  std::string password = body["password"].get<std::string>();
  // The password comes back even when it has a problem; only the non-empty problems map keeps the
  // caller from using it.
  if (const char* why = new_password_problem(password)) (*problems)["password"] = why;
  return password;
}

}  // namespace

// Turns the store's exceptions into HTTP answers. AccountFileBusy is caught before
// AccountFileError because it derives from it; in the other order a busy file would answer 500.
// File details go only to stderr, and an HttpError thrown inside change passes through untouched.
void update_accounts(Context& context, const std::function<void(std::vector<Account>&)>& change) {
  try {
    context.accounts->update(change);
  } catch (const LastAdminError& error) {
    throw HttpError(409, error.what());
  } catch (const AccountFileBusy& error) {
    std::fprintf(stderr, "quorvaneweb: accounts: %s\n", error.what());
    throw HttpError(409, "another change of the accounts is under way; try again (if this lasts, see the "
                         "console's log)");
  } catch (const AccountFileError& error) {
    std::fprintf(stderr, "quorvaneweb: accounts: %s\n", error.what());
    throw HttpError(500, "the accounts could not be stored; the console's log says why");
  }
}

void add_account_routes(http::Server& server, Context& context) {
  // Any signed-in session may list, whatever its role; "you" lets the page find the caller's own
  // row.
  server.Get("/api/accounts", guarded([&context](const http::Request& request, http::Response& response) {
    std::optional<SessionStore::Session> session = session_of(context, request);
    if (!session) throw HttpError(401, "login required");
    // The shared_ptr keeps this snapshot alive while it is listed, even if another request
    // re-reads the file meanwhile.
    std::shared_ptr<const AccountStore::Snapshot> snapshot = context.accounts->current();
    json list = json::array();
    for (const Account& account : snapshot->accounts) list.push_back(account_json(account));
    send_json(response, 200, json{{"accounts", list}, {"you", session->user}});
  }));

  // Every field is checked before failing, so one reply marks all the bad fields at once.
  server.Post("/api/accounts", guarded([&context](const http::Request& request, http::Response& response) {
    json body = body_of(request);
    std::map<std::string, std::string> problems;
    std::string name = body.contains("name") && body["name"].is_string() ? body["name"].get<std::string>() : "";
    if (const char* why = account_name_problem(name)) problems["name"] = why;
    std::optional<Role> role = role_field(body, &problems);
    // role_field says nothing about an absent role; for a new account that absence is itself a
    // problem.
    if (!role && !problems.count("role")) problems["role"] = "the role is admin or viewer";
    std::optional<std::string> password = password_field(body, &problems);
    if (!password && !problems.count("password")) problems["password"] = "a password is needed";
    if (!problems.empty()) throw BadRequest("please correct the marked fields", problems);
    Account added{name, *role, hash_password(*password)};
    // The duplicate check runs on the accounts read under the writers' lock, so two adds of one
    // name cannot both be stored; its 409 leaves the file unwritten.
    update_accounts(context, [&](std::vector<Account>& accounts) {
      for (const Account& account : accounts) {
        if (account.name == name) throw HttpError(409, "an account of that name exists already");
      }
      accounts.push_back(added);
    });
    send_json(response, 201, account_json(added));
  }));

  // A new role, a new password, or both. A new password ends the account's
  // sessions (they were opened with the old one); a new role counts from
  // the account's next request.
  server.Put(R"(/api/accounts/([^/]+))", guarded([&context](const http::Request& request, http::Response& response) {
    // The name from the path is not checked with account_name_problem; one that matches no account
    // ends in 404.
    const std::string name = request.matches[1];
    json body = body_of(request);
    std::map<std::string, std::string> problems;
    std::optional<Role> role = role_field(body, &problems);
    std::optional<std::string> password = password_field(body, &problems);
    // A body with neither field is refused, and the problem is shown at the role field.
    if (problems.empty() && !role && !password) problems["role"] = "give a role, a password or both";
    if (!problems.empty()) throw BadRequest("please correct the marked fields", problems);
    // The empty hash is never stored: it is used only when a password was given.
    const std::string hash = password ? hash_password(*password) : "";
    // Filled in by the change below, which either assigns it or throws, so the reply always shows
    // the stored role.
    Account changed;
    update_accounts(context, [&](std::vector<Account>& accounts) {
      for (Account& account : accounts) {
        if (account.name != name) continue;
        if (role) account.role = *role;
        if (password) account.password_hash = hash;
        changed = account;
        return;
      }
      throw HttpError(404, "no such account");
    });
    send_json(response, 200, account_json(changed));
  }));

  server.Delete(R"(/api/accounts/([^/]+))", guarded([&context](const http::Request& request, http::Response& response) {
    const std::string name = request.matches[1];
    update_accounts(context, [&](std::vector<Account>& accounts) {
      for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if (it->name == name) {
          // Returns right after erase, which invalidates it; names are unique in a parsed file, so
          // there is one match at most.
          accounts.erase(it);
          return;
        }
      }
      // Deleting the last admin does not get here: update throws LastAdminError after the change,
      // which answers 409.
      throw HttpError(404, "no such account");
    });
    response.status = 204;
  }));
}

}  // namespace qweb
