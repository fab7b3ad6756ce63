// The program as a person runs it: its account commands, metrics for a
// local scraper, and the database through the Firebird server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/snmpsim.h"
#include "tests/web/console_process.h"
#include "web/src/accounts.h"
#include "web/src/password.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

// The hash stored for an account in the accounts file's text, and its role.
std::string hash_of(const std::string& accounts_text, const std::string& name, std::string* role = nullptr) {
  // Parse problems are collected and then ignored. The first account whose name matches decides
  // the result, and a name that is absent gives an empty string.
  std::string problems;
  for (const qweb::Account& account : qweb::parse_accounts(accounts_text, &problems)) {
    if (account.name != name) continue;
    // The role is written only on a match, so when the name is missing the caller's string keeps
    // whatever it held before.
    if (role) *role = qweb::role_name(account.role);
    return account.password_hash;
  }
  return "";
}

// The options are taken by value, so setting stdin_text here leaves the caller's copy alone. The
// given arguments follow the program path as argv[0].
qtest::RunResult quorvaneweb(const std::vector<std::string>& args, qtest::RunOptions options,
                             const std::string& stdin_text = "") {
  std::vector<std::string> argv{webtest::console_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  options.stdin_text = stdin_text;
  return qtest::run(argv, options);
}

// One directory is carried through every step in order: list from the settings file, create,
// change the password, change the role, remove, then refuse. Each step relies on the files that
// the step before it left behind.
TEST(AccountCommands, MakeChangeListAndRemoveAccountsBesideTheSettings) {
  qtest::TempDir dir;
  const std::string conf = dir.file("quorvaneweb.conf");
  const std::string accounts = dir.file("quorvaneweb.accounts");
  // An installation from before accounts: its login is in the settings file.
  const std::string settings_text = "# my console\nport = 9090\nuser = operator\npassword_hash = " +
                                    qweb::hash_password("legacy password") + "\n";
  qtest::write_file(conf, settings_text);
  qtest::RunOptions options;
  options.env["QUORVANE_WEB_CONF"] = conf;

  // No accounts file exists yet, so the listing comes from the settings file's user, shown with
  // the role admin.
  qtest::RunResult listed = quorvaneweb({"--list-accounts"}, options);
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, "operator admin\n");

  qtest::RunResult made = quorvaneweb({"--set-password", "vera", "--role", "viewer"}, options, "first password\n");
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_NE(made.err.find("made with the role viewer"), std::string::npos) << made.err;
  // A find that misses returns npos, and size_t sums wrap, so two misses sum to exactly 2 * npos
  // (wrapped). A hit at any position p gives p - 1 instead, which never equals it, so this holds
  // only if neither stream echoed the password.
  EXPECT_EQ(made.out.find("first password") + made.err.find("first password"), 2 * std::string::npos);
  // The settings file stays as it was; the accounts file holds both, the
  // settings file's login kept as the admin it was.
  EXPECT_EQ(qtest::read_file(conf), settings_text);
  std::string text = qtest::read_file(accounts);
  EXPECT_EQ(text.find("first password"), std::string::npos);
  std::string role;
  EXPECT_TRUE(qweb::verify_password("first password", hash_of(text, "vera", &role)));
  EXPECT_EQ(role, "viewer");
  EXPECT_TRUE(qweb::verify_password("legacy password", hash_of(text, "operator", &role)));
  EXPECT_EQ(role, "admin");
  // The file holds password hashes. Masked to its permission bits, its mode must be exactly 0600,
  // readable and writable by the owner alone.
  struct stat mode;
  ASSERT_EQ(stat(accounts.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);

  // A new password keeps the role unless --role is given; a new account
  // without --role is an admin.
  const std::string first_hash = hash_of(text, "vera");
  // The input has no trailing newline, so a password ended by end of input must also be accepted.
  ASSERT_EQ(quorvaneweb({"--set-password", "vera"}, options, "second password").exit_status, 0);
  text = qtest::read_file(accounts);
  // The role is filled again here, to show that --set-password without --role left vera a viewer.
  EXPECT_NE(hash_of(text, "vera", &role), first_hash);
  EXPECT_TRUE(qweb::verify_password("second password", hash_of(text, "vera")));
  EXPECT_EQ(role, "viewer");
  made = quorvaneweb({"--set-password", "ada"}, options, "ada's password\n");
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_NE(made.err.find("made with the role admin"), std::string::npos) << made.err;
  // After vera is raised to admin and operator is removed, both accounts left are admins, listed
  // vera first.
  ASSERT_EQ(quorvaneweb({"--set-role", "vera", "admin"}, options).exit_status, 0);
  ASSERT_EQ(quorvaneweb({"--remove-account", "operator"}, options).exit_status, 0);
  listed = quorvaneweb({"--list-accounts"}, options);
  EXPECT_EQ(listed.out, "vera admin\nada admin\n");

  // Refusals change nothing.
  ASSERT_EQ(quorvaneweb({"--set-role", "vera", "viewer"}, options).exit_status, 0);
  // Snapshot for the end of the loop: no refusal may change a byte of the accounts file.
  const std::string before = qtest::read_file(accounts);
  // Each case gives arguments, input, the exit status expected (1 or 2 in this table) and a piece
  // of the error text.
  struct Refused {
    std::vector<std::string> args;
    std::string stdin_text;
    int status;
    const char* said;
  } refused[] = {
      {{"--set-password", "vera"}, "short\n", 1, "at least 8 characters"},
      {{"--set-password", "a=b"}, "long enough\n", 2, "none of"},
      {{"--set-password", "a:b"}, "long enough\n", 2, "none of"},
      {{"--set-password", "vera", "--role", "boss"}, "long enough\n", 2, "--role is admin or viewer"},
      {{"--set-password", "ada", "--role", "viewer"}, "long enough\n", 1, "last admin"},
      {{"--set-role", "ada", "viewer"}, "", 1, "last admin"},
      {{"--remove-account", "ada"}, "", 1, "last admin"},
      {{"--remove-account", "nobody"}, "", 1, "no account nobody"},
      {{"--set-role", "nobody", "viewer"}, "", 1, "no account nobody"},
      {{"--set-role", "vera", "root"}, "", 2, "admin or viewer"},
      {{"--unknown"}, "", 2, "usage"},
  };
  // Every case runs against the same file; the order doesn't matter, because none of them may
  // change anything.
  for (const Refused& r : refused) {
    qtest::RunResult result = quorvaneweb(r.args, options, r.stdin_text);
    // The first and last arguments together tell the cases apart in a failure message, since many
    // share args[0].
    EXPECT_EQ(result.exit_status, r.status) << r.args[0] << " " << r.args.back() << ": " << result.err;
    EXPECT_NE(result.err.find(r.said), std::string::npos) << r.args[0] << " " << r.args.back() << ": " << result.err;
  }
  // One comparison after all cases: a refusal that wrote the same content back would also pass.
  EXPECT_EQ(qtest::read_file(accounts), before);
}

// --set-password without a name goes to the one account while there is just one. Once there are
// two, it goes to an account named admin and makes it if needed.
TEST(AccountCommands, WithoutAUserTheOneAccountElseAdmin) {
  qtest::TempDir dir;
  qtest::RunOptions options;
  options.env["QUORVANE_WEB_CONF"] = dir.file("quorvaneweb.conf");
  ASSERT_EQ(quorvaneweb({"--set-password", "operator"}, options, "first password").exit_status, 0);
  // Only operator exists, so the nameless call changes operator's password.
  ASSERT_EQ(quorvaneweb({"--set-password"}, options, "second password").exit_status, 0);
  std::string text = qtest::read_file(dir.file("quorvaneweb.accounts"));
  EXPECT_TRUE(qweb::verify_password("second password", hash_of(text, "operator")));
  ASSERT_EQ(quorvaneweb({"--set-password", "vera", "--role", "viewer"}, options, "third password").exit_status, 0);
  // With operator and vera present, the nameless call makes a new admin account, and operator
  // keeps the second password.
  ASSERT_EQ(quorvaneweb({"--set-password"}, options, "fourth password").exit_status, 0);
  text = qtest::read_file(dir.file("quorvaneweb.accounts"));
  EXPECT_TRUE(qweb::verify_password("fourth password", hash_of(text, "admin")));
  EXPECT_TRUE(qweb::verify_password("second password", hash_of(text, "operator")));
}

// The program stages the accounts file at its path plus ".new". Whatever already sits at that path
// must stop it, and must never be followed or replaced.
TEST(AccountCommands, NeverWriteThroughALinkOrAFileTheyDidNotMake) {
  qtest::TempDir dir;
  const std::string conf = dir.file("quorvaneweb.conf");
  const std::string accounts = dir.file("quorvaneweb.accounts");
  const std::string target = dir.file("elsewhere");
  qtest::write_file(target, "untouched\n");
  qtest::RunOptions options;
  options.env["QUORVANE_WEB_CONF"] = conf;
  // Made first, so there is a real accounts file whose content the planted cases must leave alone.
  ASSERT_EQ(quorvaneweb({"--set-password", "admin"}, options, "long enough password\n").exit_status, 0);
  const std::string before = qtest::read_file(accounts);
  struct Planted {
    const char* what;
    std::function<void()> plant;
  } planted[] = {{"a link to a file", [&] { ASSERT_EQ(symlink(target.c_str(), (accounts + ".new").c_str()), 0); }},
                 {"a dangling link", [&] { ASSERT_EQ(symlink(dir.file("made").c_str(), (accounts + ".new").c_str()), 0); }},
                 {"a file", [&] { qtest::write_file(accounts + ".new", "stale\n"); }}};
  // Each plant is set, the command is refused with exit 1 and ".new exists", and the target, the
  // accounts file and the dangling link's destination are all checked.
  for (const Planted& p : planted) {
    p.plant();
    qtest::RunResult result = quorvaneweb({"--set-password", "admin"}, options, "another password\n");
    EXPECT_EQ(result.exit_status, 1) << p.what;
    EXPECT_NE(result.err.find(".new exists"), std::string::npos) << p.what << ": " << result.err;
    EXPECT_EQ(qtest::read_file(target), "untouched\n") << p.what;
    EXPECT_EQ(qtest::read_file(accounts), before) << p.what;
    struct stat made;
    // lstat does not follow links, so a non-zero result means no entry named "made" was created
    // where the dangling link points.
    EXPECT_NE(lstat(dir.file("made").c_str(), &made), 0) << p.what << ": a file was made through the link";
    // Removes the planted path itself, not a link's target, so the next case starts clean.
    unlink((accounts + ".new").c_str());
  }
  // With the path cleared, the same command succeeds, so the refusals came from the plant alone.
  ASSERT_EQ(quorvaneweb({"--set-password", "admin"}, options, "another password\n").exit_status, 0);
  EXPECT_TRUE(qweb::verify_password("another password", hash_of(qtest::read_file(accounts), "admin")));
}

// Runs --set-password on a terminal, answering each prompt with the next of
// `answers`; returns what the terminal showed and sets *status.
std::string on_a_terminal(const std::string& conf, const std::vector<std::string>& answers, int* status) {
  // forkpty gives the child a pseudo-terminal as its controlling terminal, so the program takes
  // its interactive path. The parent keeps the other end in terminal.
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    setenv("QUORVANE_WEB_CONF", conf.c_str(), 1);
    // _exit runs only if exec fails, and skips the atexit handlers and stdio buffers that the
    // child copied from the test process.
    execl(webtest::console_program().c_str(), "quorvaneweb", "--set-password", "admin", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  size_t answered = 0, prompts_seen = 0;
  // Bounds the exchange when the child never closes the terminal, for example when it asks more
  // often than there are answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wanted{terminal, POLLIN, 0};
    // A 100 ms poll lets the deadline be checked again even while nothing arrives.
    if (poll(&wanted, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the child has closed the terminal
    shown.append(buffer, static_cast<size_t>(n));
    size_t prompts = 0;
    // Prompts are counted as every ": " in all output so far, recounted from the start because a
    // prompt may come split over reads. After "Password for admin: " the count is 1; any other
    // text with ": " also counts.
    for (size_t at = shown.find(": "); at != std::string::npos; at = shown.find(": ", at + 1)) ++prompts;
    // Each newly counted prompt is answered once, in order. Prompts beyond the answers get
    // nothing, and the child waits until the deadline.
    while (prompts_seen < prompts) {
      ++prompts_seen;
      if (answered < answers.size()) {
        std::string line = answers[answered++] + "\n";
        (void)!write(terminal, line.data(), line.size());
      }
    }
  }
  close(terminal);
  // The child may already have exited; killing an unreaped child changes nothing. waitpid then
  // reaps it and fills the status.
  kill(child, SIGKILL);  // only if it still runs past the deadline
  waitpid(child, status, 0);
  return shown;
}

// Both answers match: the password and its repeat.
TEST(AccountCommands, SetPasswordAsksOnATerminalTwiceWithoutEcho) {
  qtest::TempDir dir;
  const std::string conf = dir.file("quorvaneweb.conf");
  int status = 0;
  std::string shown = on_a_terminal(conf, {"typed at the terminal", "typed at the terminal"}, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("Password for admin: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("again: "), std::string::npos) << shown;
  // The typed text must not appear in what the terminal showed, which means echo was off for both
  // prompts.
  EXPECT_EQ(shown.find("typed at the terminal"), std::string::npos) << "echoed: " << shown;
  const std::string accounts = dir.file("quorvaneweb.accounts");
  EXPECT_TRUE(qweb::verify_password("typed at the terminal", hash_of(qtest::read_file(accounts), "admin")));

  const std::string before = qtest::read_file(accounts);
  // The answers differ, so the command must end with status 1, say "differ" and leave the file as
  // it was.
  shown = on_a_terminal(conf, {"first typing here", "second typing here"}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
  EXPECT_NE(shown.find("differ"), std::string::npos) << shown;
  EXPECT_EQ(qtest::read_file(accounts), before);
}

TEST(Metrics, OpenOnLoopbackOnlyWhenSetOtherwiseBasicAuthentication) {
  qtest::TestDatabase db;
  {
    // With metrics set open, /metrics needs no credentials.
    webtest::ConsoleProcess open(qtest::agent_env_embedded(db), {{"QUORVANE_WEB_METRICS_OPEN", "yes"}});
    httplib::Result result = open.client()->Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // Only the metrics: the rest still needs a login.
    EXPECT_EQ(open.client()->Get("/api/overview")->status, 401);
  }
  webtest::ConsoleProcess closed(qtest::agent_env_embedded(db));
  auto client = closed.client();
  // Without the setting, /metrics takes basic authentication: none or a wrong password gives 401,
  // and the test account gives 200.
  EXPECT_EQ(client->Get("/metrics")->status, 401);
  client->set_basic_auth("admin", "wrong password");
  EXPECT_EQ(client->Get("/metrics")->status, 401);
  client->set_basic_auth(webtest::kUser, webtest::kPassword);
  httplib::Result result = client->Get("/metrics");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  // "# EOF" ends an OpenMetrics text exposition, so its presence shows the full body was served.
  EXPECT_NE(result->body.find("# EOF"), std::string::npos);
}

// With a certificate and key the console speaks HTTPS only, and its session
// cookie is marked Secure.
TEST(Tls, ServesHttpsWithASecureSessionCookie) {
  qtest::TempDir dir;
  const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  qtest::RunResult made = qtest::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                      key, "-out", cert});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db),
                                  {{"QUORVANE_WEB_TLS_CERT", cert}, {"QUORVANE_WEB_TLS_KEY", key}});
  EXPECT_NE(console.log().find("listening on https://127.0.0.1:"), std::string::npos) << console.log();
  httplib::SSLClient client("127.0.0.1", console.port());
  // The certificate is its own issuer, so it also serves as the client's CA.
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  json credentials{{"user", webtest::kUser}, {"password", webtest::kPassword}};
  httplib::Result login = client.Post("/api/login", credentials.dump(), "application/json");
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
  // The session cookie carries the Secure attribute.
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Browsers are told to come back over HTTPS only.
  EXPECT_NE(login->get_header_value("Strict-Transport-Security").find("max-age="), std::string::npos);
  // Forward-secret AEAD suites only: no CBC, no SHA-1 MACs, no RSA key
  // exchange, nothing before TLS 1.2.
  const std::string address = "127.0.0.1:" + std::to_string(console.port());
  struct Offer {
    std::vector<std::string> options;
    bool accepted;
  } offers[] = {{{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
                {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
                {{"-tls1_3"}, true},
                {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
                {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
                {{"-tls1_2", "-cipher", "AES256-SHA256"}, false},
                {{"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, false}};
  // Each offer runs openssl s_client limited to one protocol or cipher, with empty input, so it
  // ends after the handshake; exit status 0 counts as accepted. ALL:@SECLEVEL=0 lets the client
  // offer everything, so that refusal must come from the server.
  for (const Offer& offer : offers) {
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_client", "-connect", address, "-servername", "127.0.0.1"};
    argv.insert(argv.end(), offer.options.begin(), offer.options.end());
    qtest::RunOptions quiet;
    quiet.stdin_text = "";
    // Bounds each handshake run.
    quiet.timeout = std::chrono::milliseconds(20000);
    qtest::RunResult handshake = qtest::run(argv, quiet);
    EXPECT_EQ(handshake.exit_status == 0, offer.accepted) << offer.options.back() << "\n" << handshake.out.substr(0, 400);
  }
  // Unfinished handshakes hold no one up, and the head deadline ends them.
  {
    // Sixteen plain TCP connections that never send a TLS hello.
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(console.port()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      idle.push_back(fd);
    }
    // A real login must still complete within 3 seconds while they stay open.
    auto start = std::chrono::steady_clock::now();
    httplib::Result again = client.Post("/api/login", credentials.dump(), "application/json");
    ASSERT_TRUE(again) << httplib::to_string(again.error());
    EXPECT_EQ(again->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Each idle socket must then read 0, an orderly close by the server, within a 20 second
    // receive limit; a timeout would return -1.
    for (int fd : idle) {
      timeval limit{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char byte;
      EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed by the server";
      close(fd);
    }
  }
  // Plain HTTP gets no answer from it.
  EXPECT_FALSE(console.client()->Get("/login.html"));
  // A key that does not fit stops the console with a message.
  qtest::RunOptions options;
  // The key path names the certificate file, so there is no usable key. A fresh port keeps a bind
  // failure out of the picture.
  options.env = {{"QUORVANE_WEB_CONF", dir.file("none.conf")}, {"QUORVANE_WEB_TLS_CERT", cert},
                 {"QUORVANE_WEB_TLS_KEY", cert}, {"QUORVANE_WEB_PORT", std::to_string(qtest::free_port(false))}};
  options.timeout = std::chrono::milliseconds(20000);
  qtest::RunResult refused = qtest::run({webtest::console_program()}, options);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("cannot use the TLS certificate"), std::string::npos) << refused.err;
}

// Without its database the console still answers: logins work, and the
// data routes say the database is unavailable rather than failing.
TEST(NoDatabase, DataRoutesAnswer503) {
  qtest::TempDir dir;
  // The database path points into an empty temporary directory, yet the console must start and
  // accept logins.
  webtest::ConsoleProcess console({{"QUORVANE_DB_NAME", dir.file("missing.fdb")}});
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  // Each data route answers 503 with a JSON error rather than failing.
  for (const char* path : {"/api/overview", "/api/clients", "/api/alerts", "/api/settings/thresholds"}) {
    httplib::Result result = client->Get(path, headers(session));
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 503) << path;
    EXPECT_EQ(body_json(result)["error"], "database unavailable");
  }
  // The driver's diagnostics go to the console's log, not to the browser.
  EXPECT_NE(console.log().find("database unavailable:"), std::string::npos) << console.log();
}

// The stop signals are the main thread's alone (it waits for them): a
// thread that left them open let the database library's handler take a
// SIGTERM and cut every connection, so that a stop during a rollup pass
// logged a database error.
TEST(Stop, OnlyTheWaitingThreadTakesTheStopSignals) {
  qtest::TestDatabase db;
  webtest::ConsoleProcess console(qtest::agent_env_embedded(db));
  const pid_t pid = console.pid();
  // In /proc status masks, signal n is bit n - 1: SIGTERM (15) is bit 14 and SIGINT (2) is bit 1.
  constexpr unsigned long kStopBits = (1ul << (SIGTERM - 1)) | (1ul << (SIGINT - 1));
  // The threads that may be handed SIGTERM or SIGINT, by id.
  auto open_to_stop = [pid] {
    std::vector<pid_t> open;
    for (pid_t task : qtest::thread_ids(pid)) {
      const std::string status = qtest::read_file("/proc/" + std::to_string(pid) + "/task/" +
                                                  std::to_string(task) + "/status");
      // A task without a SigBlk line is skipped.
      const size_t at = status.find("SigBlk:\t");
      if (at == std::string::npos) continue;
      // The field after "SigBlk:\t" (8 characters) is 16 hexadecimal digits.
      const unsigned long blocked = std::stoul(status.substr(at + 8, 16), nullptr, 16);
      // A thread counts as open if either stop signal is unblocked.
      if ((blocked & kStopBits) != kStopBits) open.push_back(task);
    }
    return open;
  };
  // Once the main thread waits in sigwait, which opens them for it alone.
  std::vector<pid_t> open;
  // Polls for up to 10 seconds until the main thread, whose id is the process id, is the only open
  // one. open keeps the last list for the failure message.
  EXPECT_TRUE(qtest::wait_until([&] { return (open = open_to_stop()) == std::vector<pid_t>{pid}; },
                                std::chrono::milliseconds(10000)))
      << open.size() << " threads take the stop signals";
}

TEST(ThroughTheServer, TheConsoleWorksUnchanged) {
  // Skipped unless the test scripts started a database server.
  if (!qtest::server_available()) GTEST_SKIP() << "no Firebird server started by scripts/test";
  qtest::TestDatabase db;
  qtest::SnmpSimOptions v2c;
  v2c.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
  qtest::SnmpSim ap1(v2c);
  std::vector<std::pair<std::string, std::string>> env = qtest::agent_env_server(db);
  // Server access needs the console's own database password besides the agent's environment.
  webtest::ConsoleProcess console(env, {{"QUORVANE_WEB_DB_PASSWORD", qtest::server_password()}});
  auto client = console.client();
  webtest::Session session = webtest::login(*client);
  // The access point is added through the console, and the agent polls it.
  json form{{"mac", "00:3a:99:a1:00:03"}, {"address", ap1.address()},
            {"snmp", {{"version", "2c"}, {"community", "public"}}},
            {"desired_levels", {{"radio1_cck", 1}, {"radio1_ofdm", 2}, {"radio2", 3}, {"radio1_client", 4}, {"radio2_client", 5}}}};
  httplib::Result added = client->Post("/api/settings/access-points", headers(session), form.dump(), "application/json");
  ASSERT_TRUE(added);
  // 201 means the access point was created. The console log is added to help explain a failure.
  ASSERT_EQ(added->status, 201) << added->body << console.log();
  e2e::AgentTree agent(db, e2e::Access::kServer);
  // One agent cycle polls the simulator through the server and stores what it found.
  agent.daemon_cycles(1);
  json overview = body_json(client->Get("/api/overview", headers(session)));
  ASSERT_EQ(overview["access_points"].size(), 1u) << overview.dump();
  // The simulator's data gives five clients on this access point.
  EXPECT_EQ(overview["access_points"][0]["clients"], 5) << agent.out() << agent.err();
  // The fifth level carries the fifth desired value sent in the form, 5.
  EXPECT_EQ(overview["access_points"][0]["levels"][4]["desired"], 5);
  json thresholds{{"rssi", -75}, {"snr", 15}, {"window_length", 10}, {"window_count", 4}, {"consecutive_count", 3}};
  EXPECT_EQ(client->Put("/api/settings/thresholds", headers(session), thresholds.dump(), "application/json")->status, 200);
  // Read through the server too: the console keeps its connection open,
  // and the server holds the file while anyone is attached.
  const std::string agent_login = std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.server_name() +
                                  ";UID=quorvaneagent;PWD=" + qtest::server_password();
  // A separate login as the agent's user reads the threshold back as the text "-75", so the
  // console's write went through the server.
  EXPECT_EQ(qtest::odbc_query(agent_login, "SELECT rssithreshold FROM configuration").at(0).at(0), "-75");
}

}  // namespace
