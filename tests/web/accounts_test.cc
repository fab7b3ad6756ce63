// Accounts and roles: a viewer is refused every change the console has, and
// changes to the accounts, from the command line or the console, count at
// once in a running console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "tests/support/process.h"
#include "tests/web/console_process.h"
#include "web/src/console.h"
#include "web/src/password.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

constexpr const char kViewOnly[] = "this account may only view; changes need an admin account";

// A path that the route's pattern matches, with each of its groups filled
// by one of a few sample values; empty when none fits.
std::string sample_path(const std::string& pattern) {
  for (const char* sample : {"x", "1", "00:3A:99:A1:00:03"}) {
    std::string path;
    int depth = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
      char c = pattern[i];
      if (c == '(') {
        if (depth++ == 0) path += sample;
      } else if (c == ')') {
        --depth;
      } else if (depth == 0) {
        if (c == '\\' && i + 1 < pattern.size()) c = pattern[++i];
        path += c;
      }
    }
    if (std::regex_match(path, std::regex(pattern))) return path;
  }
  return "";
}

httplib::Result send(httplib::Client& client, const std::string& method, const std::string& path,
                     const webtest::Session& session) {
  if (method == "GET") return client.Get(path, headers(session));
  if (method == "POST") return client.Post(path, headers(session), "{}", "application/json");
  if (method == "PUT") return client.Put(path, headers(session), "{}", "application/json");
  if (method == "DELETE") return client.Delete(path, headers(session));
  ADD_FAILURE() << "a route with the method " << method << " that this test does not know";
  return client.Get(path, headers(session));
}

// The console's own server in this process, over no database, with an
// admin and a viewer: its route table is the list of what to try.
TEST(Roles, AViewerIsRefusedEveryChangeOfTheRouteTable) {
  qtest::TempDir dir;
  qweb::Context context;
  context.settings.static_dir = dir.path();
  context.connection_string = "DRIVER=no such driver;DBNAME=" + dir.file("missing.fdb");
  context.accounts = std::make_unique<qweb::AccountStore>(dir.file("accounts"), std::nullopt, dir.file("conf"));
  context.accounts->update([](std::vector<qweb::Account>& accounts) {
    accounts.push_back({"ada", qweb::Role::kAdmin, qweb::hash_password("ada's password")});
    accounts.push_back({"vera", qweb::Role::kViewer, qweb::hash_password("vera's password")});
  });
  qweb::http::Server server;
  qweb::install_console(server, context);
  std::string error;
  ASSERT_TRUE(server.start("127.0.0.1", 0, nullptr, &error)) << error;
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  webtest::Session viewer = webtest::login(client, "vera", "vera's password");
  webtest::Session admin = webtest::login(client, "ada", "ada's password");

  // The changes that are a person's own: the rest are an admin's.
  const std::set<std::string> open_to_all{"POST /api/login", "POST /api/logout", "POST /api/session/password"};
  size_t changes = 0;
  std::vector<qweb::http::Server::RouteName> routes = server.routes();
  // Logging out ends the session the later tries need.
  std::stable_partition(routes.begin(), routes.end(),
                        [](const auto& route) { return route.pattern != "/api/logout"; });
  for (const qweb::http::Server::RouteName& route : routes) {
    const std::string name = route.method + " " + route.pattern;
    const std::string path = sample_path(route.pattern);
    ASSERT_FALSE(path.empty()) << name << ": give sample_path a value its groups match";
    httplib::Result as_viewer = send(client, route.method, path, viewer);
    ASSERT_TRUE(as_viewer) << name;
    if (route.method == "GET" || open_to_all.count(name)) {
      EXPECT_NE(as_viewer->status, 403) << name << ": " << as_viewer->body;
      continue;
    }
    ++changes;
    EXPECT_EQ(as_viewer->status, 403) << name << ": " << as_viewer->body;
    EXPECT_EQ(body_json(as_viewer)["error"], kViewOnly) << name;
    // An admin gets past the same check (to the route's own answer).
    httplib::Result as_admin = send(client, route.method, path, admin);
    ASSERT_TRUE(as_admin) << name;
    EXPECT_NE(as_admin->status, 403) << name << ": " << as_admin->body;
  }
  // The inventory, the thresholds, the probe, the alerts and the accounts at least.
  EXPECT_GE(changes, 10u);
  // Nothing of the tries changed the accounts.
  EXPECT_EQ(context.accounts->current()->accounts.size(), 2u);
  server.stop();
}

TEST(AccountFile, ReadsAccountsAndLeavesOutWhatIsNoAccount) {
  const std::string hash = "scrypt$16384$8$1$00$00";
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* problem;  // a part of the report, or nullptr for none
  } cases[] = {
      {"# comment\n\nada admin H\n  vera\tviewer   H  \r\n", {"ada", "vera"}, nullptr},
      {"ada boss H\n", {}, "line 1 is not"},
      {"ada admin\n", {}, "line 1 is not"},
      {"ada admin H extra\n", {}, "line 1 is not"},
      {"a:b admin H\n", {}, "line 1 has a name"},
      {"ada admin H\nada viewer H\n", {"ada"}, "line 2 names an account given before"},
  };
  for (const Case& c : cases) {
    std::string text = c.text, problems;
    for (size_t at = text.find(" H"); at != std::string::npos; at = text.find(" H", at + 1)) {
      text.replace(at + 1, 1, hash);
    }
    std::vector<qweb::Account> accounts = qweb::parse_accounts(text, &problems);
    std::vector<std::string> names;
    for (const qweb::Account& account : accounts) {
      names.push_back(account.name);
      EXPECT_EQ(account.password_hash, hash) << c.text;
    }
    EXPECT_EQ(names, c.names) << c.text;
    if (c.problem) {
      EXPECT_NE(problems.find(c.problem), std::string::npos) << c.text << ": " << problems;
      // A bad line may hold a hash: the report never quotes it.
      EXPECT_EQ(problems.find("scrypt"), std::string::npos) << problems;
    } else {
      EXPECT_EQ(problems, "") << c.text;
    }
  }
  // What is written reads back the same.
  std::vector<qweb::Account> written{{"ada", qweb::Role::kAdmin, hash}, {"vera", qweb::Role::kViewer, hash}};
  std::string problems;
  std::vector<qweb::Account> read = qweb::parse_accounts(qweb::format_accounts(written), &problems);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "vera");
  EXPECT_EQ(read[1].role, qweb::Role::kViewer);
  EXPECT_EQ(problems, "");
}

TEST(AccountFile, AFileWithBadLinesIsNotRewrittenAndAnUnreadableOneLetsNobodyIn) {
  qtest::TempDir dir;
  const std::string path = dir.file("accounts");
  const std::string text = "ada admin " + qweb::hash_password("ada's password") + "\nvera boss x\n";
  qtest::write_file(path, text);
  qweb::AccountStore store(path, qweb::Account{"legacy", qweb::Role::kAdmin, "x"}, dir.file("conf"));
  std::shared_ptr<const qweb::AccountStore::Snapshot> snapshot = store.current();
  ASSERT_EQ(snapshot->accounts.size(), 1u);
  EXPECT_FALSE(snapshot->from_settings);
  EXPECT_NE(snapshot->problem.find("line 2"), std::string::npos) << snapshot->problem;
  // Rewriting would drop vera's line: the change is refused, the file kept.
  EXPECT_THROW(store.update([](std::vector<qweb::Account>& accounts) { accounts[0].role = qweb::Role::kAdmin; }),
               qweb::AccountFileError);
  EXPECT_EQ(qtest::read_file(path), text);
  struct stat left;
  EXPECT_NE(stat((path + ".new").c_str(), &left), 0) << "the writers' lock was left behind";

  // A file that cannot be read is no accounts, not the last ones read.
  if (geteuid() != 0) {
    chmod(path.c_str(), 0);
    EXPECT_TRUE(store.current()->accounts.empty());
    chmod(path.c_str(), 0600);
  }
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(store.current()->from_settings);
  qtest::write_file(path, "# none\n");
  EXPECT_TRUE(store.current()->accounts.empty());
}

class LiveAccounts : public testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<webtest::ConsoleProcess>(
        std::vector<std::pair<std::string, std::string>>{{"QUORVANE_DB_NAME", dir_.file("missing.fdb")}});
    client_ = console_->client();
    options_.env["QUORVANE_WEB_CONF"] = console_->file("quorvaneweb.conf");
  }

  int status_of(const httplib::Result& result) { return result ? result->status : -1; }
  int session_status(const webtest::Session& session) { return status_of(client_->Get("/api/session", headers(session))); }
  int login_status(const std::string& user, const std::string& password) {
    json credentials{{"user", user}, {"password", password}};
    return status_of(client_->Post("/api/login", credentials.dump(), "application/json"));
  }
  qtest::RunResult command(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    std::vector<std::string> argv{webtest::console_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    qtest::RunOptions options = options_;
    options.stdin_text = stdin_text;
    return qtest::run(argv, options);
  }

  qtest::TempDir dir_;
  std::unique_ptr<webtest::ConsoleProcess> console_;
  std::unique_ptr<httplib::Client> client_;
  qtest::RunOptions options_;
};

TEST_F(LiveAccounts, AdminsManageAccountsInTheConsole) {
  // The settings file's login is the first admin.
  webtest::Session admin = webtest::login(*client_);
  json session = body_json(client_->Get("/api/session", headers(admin)));
  EXPECT_EQ(session["role"], "admin");

  json vera{{"name", "vera"}, {"role", "viewer"}, {"password", "vera's password"}};
  httplib::Result added = client_->Post("/api/accounts", headers(admin), vera.dump(), "application/json");
  ASSERT_EQ(status_of(added), 201) << (added ? added->body : "");
  EXPECT_EQ(body_json(added), json({{"name", "vera"}, {"role", "viewer"}}));
  json list = body_json(client_->Get("/api/accounts", headers(admin)));
  EXPECT_EQ(list["accounts"], json::parse(R"([{"name": "admin", "role": "admin"}, {"name": "vera", "role": "viewer"}])"));
  EXPECT_EQ(list["you"], webtest::kUser);
  // No answer holds a hash or a password.
  EXPECT_EQ(list.dump().find("scrypt"), std::string::npos);

  struct Bad {
    json body;
    int status;
    const char* field;
  } bad[] = {{{{"name", "vera"}, {"role", "viewer"}, {"password", "long enough"}}, 409, nullptr},
             {{{"name", "a b"}, {"role", "viewer"}, {"password", "long enough"}}, 400, "name"},
             {{{"name", "bo"}, {"role", "root"}, {"password", "long enough"}}, 400, "role"},
             {{{"name", "bo"}, {"role", "viewer"}, {"password", "short"}}, 400, "password"},
             {{{"name", "bo"}, {"role", "viewer"}}, 400, "password"}};
  for (const Bad& b : bad) {
    httplib::Result result = client_->Post("/api/accounts", headers(admin), b.body.dump(), "application/json");
    EXPECT_EQ(status_of(result), b.status) << b.body.dump();
    if (b.field) {
      EXPECT_TRUE(body_json(result)["fields"].contains(b.field)) << b.body.dump() << body_json(result);
    }
  }

  // A viewer sees the accounts, and the console refuses its changes.
  webtest::Session viewer = webtest::login(*client_, "vera", "vera's password");
  EXPECT_EQ(body_json(client_->Get("/api/session", headers(viewer)))["role"], "viewer");
  EXPECT_EQ(body_json(client_->Get("/api/accounts", headers(viewer)))["accounts"].size(), 2u);
  httplib::Result refused = client_->Put("/api/accounts/vera", headers(viewer), R"({"role": "admin"})", "application/json");
  EXPECT_EQ(status_of(refused), 403);
  EXPECT_EQ(body_json(refused)["error"], kViewOnly);

  // A new role counts from the next request, in the same session.
  ASSERT_EQ(status_of(client_->Put("/api/accounts/vera", headers(admin), R"({"role": "admin"})", "application/json")), 200);
  EXPECT_EQ(body_json(client_->Get("/api/session", headers(viewer)))["role"], "admin");
  ASSERT_EQ(status_of(client_->Put("/api/accounts/vera", headers(viewer), R"({"role": "viewer"})", "application/json")), 200);
  EXPECT_EQ(status_of(client_->Post("/api/accounts", headers(viewer), vera.dump(), "application/json")), 403);

  // A password reset ends the account's sessions; the new password works.
  ASSERT_EQ(status_of(client_->Put("/api/accounts/vera", headers(admin), R"({"password": "reset by ada"})",
                                   "application/json")), 200);
  EXPECT_EQ(session_status(viewer), 401);
  EXPECT_EQ(login_status("vera", "vera's password"), 401);
  viewer = webtest::login(*client_, "vera", "reset by ada");

  // The last admin stays.
  EXPECT_EQ(status_of(client_->Put("/api/accounts/admin", headers(admin), R"({"role": "viewer"})", "application/json")), 409);
  EXPECT_EQ(status_of(client_->Delete("/api/accounts/admin", headers(admin))), 409);
  EXPECT_EQ(status_of(client_->Delete("/api/accounts/nobody", headers(admin))), 404);
  EXPECT_EQ(status_of(client_->Put("/api/accounts/nobody", headers(admin), R"({"role": "viewer"})", "application/json")), 404);

  // Removed: its session ends, its login fails.
  ASSERT_EQ(status_of(client_->Delete("/api/accounts/vera", headers(admin))), 204);
  EXPECT_EQ(session_status(viewer), 401);
  EXPECT_EQ(login_status("vera", "reset by ada"), 401);
  EXPECT_EQ(session_status(admin), 200);
}

TEST_F(LiveAccounts, APersonChangesTheirOwnPassword) {
  ASSERT_EQ(command({"--set-password", "vera", "--role", "viewer"}, "vera's password\n").exit_status, 0);
  webtest::Session first = webtest::login(*client_, "vera", "vera's password");
  webtest::Session second = webtest::login(*client_, "vera", "vera's password");
  auto change = [&](const std::string& current, const std::string& wanted) {
    json body{{"current_password", current}, {"new_password", wanted}};
    return client_->Post("/api/session/password", headers(first), body.dump(), "application/json");
  };
  httplib::Result wrong = change("not my password", "a new password");
  EXPECT_EQ(status_of(wrong), 400);
  EXPECT_TRUE(body_json(wrong)["fields"].contains("current_password")) << body_json(wrong);
  httplib::Result too_short = change("vera's password", "short");
  EXPECT_EQ(status_of(too_short), 400);
  EXPECT_TRUE(body_json(too_short)["fields"].contains("new_password")) << body_json(too_short);
  EXPECT_EQ(session_status(first), 200);

  httplib::Result changed = change("vera's password", "a new password");
  ASSERT_EQ(status_of(changed), 200) << (changed ? changed->body : "");
  EXPECT_EQ(body_json(changed)["role"], "viewer");
  // The page goes on under a new session; every older one has ended.
  webtest::Session renewed;
  std::string cookie = changed->get_header_value("Set-Cookie");
  renewed.cookie = cookie.substr(0, cookie.find(';'));
  renewed.csrf = body_json(changed)["csrf_token"].get<std::string>();
  EXPECT_EQ(session_status(renewed), 200);
  EXPECT_EQ(session_status(first), 401);
  EXPECT_EQ(session_status(second), 401);
  EXPECT_EQ(login_status("vera", "vera's password"), 401);
  EXPECT_EQ(login_status("vera", "a new password"), 200);
}

TEST_F(LiveAccounts, CommandLineChangesCountAtOnce) {
  ASSERT_EQ(command({"--set-password", "vera", "--role", "viewer"}, "vera's password\n").exit_status, 0);
  webtest::Session viewer = webtest::login(*client_, "vera", "vera's password");
  webtest::Session admin = webtest::login(*client_);

  // A changed password works at once, the old one stops, its sessions end.
  ASSERT_EQ(command({"--set-password", "vera"}, "vera's second password\n").exit_status, 0);
  EXPECT_EQ(session_status(viewer), 401);
  EXPECT_EQ(login_status("vera", "vera's password"), 401);
  viewer = webtest::login(*client_, "vera", "vera's second password");

  ASSERT_EQ(command({"--set-role", "vera", "admin"}).exit_status, 0);
  EXPECT_EQ(body_json(client_->Get("/api/session", headers(viewer)))["role"], "admin");

  ASSERT_EQ(command({"--remove-account", "vera"}).exit_status, 0);
  EXPECT_EQ(session_status(viewer), 401);
  EXPECT_EQ(login_status("vera", "vera's second password"), 401);
  // The settings file's login, written into the accounts file by the first
  // change, goes on as it was.
  EXPECT_EQ(session_status(admin), 200);
}

}  // namespace
