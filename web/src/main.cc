// quorvaneweb: the Quorvane Monitor web console.
//   quorvaneweb                          serve in the foreground until SIGTERM or SIGINT
//   quorvaneweb --set-password [USER] [--role admin|viewer]
//                                        read a password (asked for without echo on a
//                                        terminal, else one line of standard input) and
//                                        store its hash for the account, made if new
//   quorvaneweb --set-role USER ROLE     an account's role
//   quorvaneweb --remove-account USER
//   quorvaneweb --list-accounts
// Account changes reach a running console at once (accounts.h).
#include <malloc.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/connection.h"
#include "web/src/accounts.h"
#include "web/src/console.h"
#include "web/src/password.h"
#include "web/src/rollup_worker.h"
#include "web/src/settings.h"

namespace {

bool read_file(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Whether the chain's first certificate and the key are PEM and belong
// together; checked here, where the reason can be told plainly.
bool tls_pair_usable(const std::string& cert_pem, const std::string& key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_text(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())),
                                                      &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_text(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                     &BIO_free);
  if (!cert_text || !key_text) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_text.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: quorvaneweb\n"
               "       quorvaneweb --set-password [USER] [--role admin|viewer]\n"
               "       quorvaneweb --set-role USER admin|viewer\n"
               "       quorvaneweb --remove-account USER\n"
               "       quorvaneweb --list-accounts\n");
  return 2;
}

// The accounts as the settings place them, with the settings file's login
// of older installations.
std::unique_ptr<qweb::AccountStore> open_accounts(const qweb::WebSettings& settings) {
  std::optional<qweb::Account> legacy;
  if (!settings.user.empty() && !settings.password_hash.empty()) {
    if (const char* why = qweb::account_name_problem(settings.user)) {
      std::fprintf(stderr, "quorvaneweb: the user of the settings file cannot be an account (%s); "
                           "give an account a password with --set-password\n", why);
    } else {
      legacy = qweb::Account{settings.user, qweb::Role::kAdmin, settings.password_hash};
    }
  }
  return std::make_unique<qweb::AccountStore>(settings.accounts_file, legacy, qweb::settings_path());
}

qweb::WebSettings settings_for_command() {
  std::string problems;
  qweb::WebSettings settings = qweb::load_web_settings(&problems);
  if (!problems.empty()) std::fprintf(stderr, "quorvaneweb: settings: %s", problems.c_str());
  return settings;
}

// Runs a change of the accounts for a command; its exit status.
int change_accounts(qweb::AccountStore& store, const std::function<void(std::vector<qweb::Account>&)>& change) {
  try {
    store.update(change);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvaneweb: nothing changed: %s\n", error.what());
    return 1;
  }
}

// A command's refusal, thrown from inside a change.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

qweb::Account* find_account(std::vector<qweb::Account>& accounts, const std::string& name) {
  for (qweb::Account& account : accounts) {
    if (account.name == name) return &account;
  }
  return nullptr;
}

// The terminal's settings while a password is typed without echo, put back
// on every way out, a signal's included.
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

void restore_terminal(int signal_number) {
  if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// One line typed at the terminal after a prompt on standard error, not shown.
bool read_hidden(const char* prompt, std::string* line) {
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return false;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal_number, restore_terminal);
  termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  terminal_changed = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  // Asked only once echo is off, so that nothing typed after it shows.
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  bool read = static_cast<bool>(std::getline(std::cin, *line));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  terminal_changed = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal_number, SIG_DFL);
  return read;
}

bool check_name(const std::string& user) {
  if (const char* why = qweb::account_name_problem(user)) {
    std::fprintf(stderr, "quorvaneweb: %s\n", why);
    return false;
  }
  return true;
}

int set_password(const std::string& user, std::optional<qweb::Role> role) {
  if (!check_name(user)) return 2;
  std::string password;
  if (isatty(STDIN_FILENO)) {
    std::string again;
    const std::string prompt = "Password for " + user + ": ";
    if (!read_hidden(prompt.c_str(), &password) || !read_hidden("The same password again: ", &again)) {
      std::fprintf(stderr, "quorvaneweb: no password read\n");
      return 1;
    }
    bool same = password == again;
    std::fill(again.begin(), again.end(), '\0');
    if (!same) {
      std::fill(password.begin(), password.end(), '\0');
      std::fprintf(stderr, "quorvaneweb: the two passwords differ; nothing stored\n");
      return 1;
    }
  } else {
    std::getline(std::cin, password);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (const char* why = qweb::new_password_problem(password)) {
    std::fill(password.begin(), password.end(), '\0');
    std::fprintf(stderr, "quorvaneweb: %s (read from standard input)\n", why);
    return 1;
  }
  std::string hash = qweb::hash_password(password);
  std::fill(password.begin(), password.end(), '\0');
  std::unique_ptr<qweb::AccountStore> store = open_accounts(settings_for_command());
  bool made = false;
  qweb::Role stored_role = qweb::Role::kAdmin;
  int status = change_accounts(*store, [&](std::vector<qweb::Account>& accounts) {
    qweb::Account* account = find_account(accounts, user);
    made = account == nullptr;
    if (made) account = &accounts.emplace_back(qweb::Account{user, role.value_or(qweb::Role::kAdmin), ""});
    if (role) account->role = *role;
    account->password_hash = hash;
    stored_role = account->role;
  });
  if (status != 0) return status;
  const char* role_text = qweb::role_name(stored_role);
  if (made) {
    std::fprintf(stderr,
                 "quorvaneweb: account %s made with the role %s in %s (an admin changes anything, a viewer "
                 "only views; --role chooses)\n",
                 user.c_str(), role_text, store->path().c_str());
  } else {
    std::fprintf(stderr,
                 "quorvaneweb: password of %s (role %s) stored in %s; a running console takes it at once and "
                 "ends the account's sessions\n",
                 user.c_str(), role_text, store->path().c_str());
  }
  return 0;
}

int set_role(const std::string& user, qweb::Role role) {
  if (!check_name(user)) return 2;
  std::unique_ptr<qweb::AccountStore> store = open_accounts(settings_for_command());
  int status = change_accounts(*store, [&](std::vector<qweb::Account>& accounts) {
    qweb::Account* account = find_account(accounts, user);
    if (account == nullptr) throw Refusal("there is no account " + user);
    account->role = role;
  });
  if (status == 0) std::fprintf(stderr, "quorvaneweb: %s is now %s\n", user.c_str(), qweb::role_name(role));
  return status;
}

int remove_account(const std::string& user) {
  if (!check_name(user)) return 2;
  std::unique_ptr<qweb::AccountStore> store = open_accounts(settings_for_command());
  int status = change_accounts(*store, [&](std::vector<qweb::Account>& accounts) {
    qweb::Account* account = find_account(accounts, user);
    if (account == nullptr) throw Refusal("there is no account " + user);
    accounts.erase(accounts.begin() + (account - accounts.data()));
  });
  if (status == 0) {
    std::fprintf(stderr, "quorvaneweb: account %s removed; a running console ends its sessions at once\n",
                 user.c_str());
  }
  return status;
}

// One account a line on standard output: name and role.
int list_accounts() {
  std::unique_ptr<qweb::AccountStore> store = open_accounts(settings_for_command());
  std::shared_ptr<const qweb::AccountStore::Snapshot> snapshot = store->current();
  if (!snapshot->problem.empty() && snapshot->accounts.empty()) return 1;
  for (const qweb::Account& account : snapshot->accounts) {
    std::printf("%s %s\n", account.name.c_str(), qweb::role_name(account.role));
  }
  if (snapshot->accounts.empty()) {
    std::fprintf(stderr, "quorvaneweb: no accounts yet; quorvaneweb --set-password USER makes one\n");
  } else if (snapshot->from_settings) {
    std::fprintf(stderr, "quorvaneweb: the account is the settings file's login; the first change writes it to %s\n",
                 store->path().c_str());
  }
  return 0;
}

// An embedded database in Firebird's default mode is held by one process:
// the agent's workers would then fail to open it while the console runs.
void warn_if_embedded_exclusive() {
  std::string dbname = SettingsFile(kAgentSettingsFile).text(kDbName);
  if (dbname.empty() || dbname[0] != '/') return;  // an alias or host:path goes through the server
  const char* root = std::getenv("FIREBIRD");
  std::ifstream conf(std::string(root ? root : "/etc/firebird/3.0") + "/firebird.conf");
  std::string line;
  while (std::getline(conf, line)) {
    if (line.rfind("ServerMode", 0) == 0 && line.find("SuperClassic") != std::string::npos) return;
  }
  std::fprintf(stderr,
               "quorvaneweb: warning: %s is opened embedded in Firebird's default mode, which locks the file "
               "to one process; set FIREBIRD=$(scripts/fb-shared-root) for the console and the agent alike\n",
               dbname.c_str());
}

int serve() {
  // The request workers share two heaps rather than each growing one of its
  // own: a fresh worker's heap costs its first requests tens of
  // milliseconds, and each heap keeps what its worker freed.
  mallopt(M_ARENA_MAX, 2);
  // SIGTERM and SIGINT are waited for below (sigwait), and blocked before
  // the first thread starts (the pool's among them), since threads inherit
  // the mask. A thread that left them open would take the signal into the
  // database library's own handler, which cuts every connection in the
  // middle of its work instead of letting the console stop in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::string problems;
  qweb::Context context;
  context.settings = qweb::load_web_settings(&problems);
  if (!problems.empty()) std::fprintf(stderr, "quorvaneweb: settings: %s", problems.c_str());
  context.connection_string = qweb::console_connection_string(context.settings);
  context.db_pool = std::make_unique<qweb::DbPool>(context.connection_string, context.settings.db_pool);
  context.accounts = open_accounts(context.settings);
  {
    std::shared_ptr<const qweb::AccountStore::Snapshot> accounts = context.accounts->current();
    if (accounts->accounts.empty() && accounts->problem.empty()) {
      std::fprintf(stderr, "quorvaneweb: warning: no accounts yet, so nobody can log in; "
                           "run quorvaneweb --set-password USER\n");
    } else if (!accounts->from_settings && !context.settings.user.empty()) {
      std::fprintf(stderr, "quorvaneweb: the accounts are those of %s; user and password_hash of the settings "
                           "file are no longer read\n", context.accounts->path().c_str());
    }
  }
  struct stat pages;
  if (stat(context.settings.static_dir.c_str(), &pages) != 0 || !S_ISDIR(pages.st_mode)) {
    std::fprintf(stderr, "quorvaneweb: the pages directory %s does not exist\n", context.settings.static_dir.c_str());
    return 1;
  }
  warn_if_embedded_exclusive();

  signal(SIGPIPE, SIG_IGN);

  qweb::http::Server server;
  qweb::install_console(server, context);
  std::optional<qweb::http::TlsFiles> tls;
  if (context.tls()) {
    tls.emplace();
    if (!read_file(context.settings.tls_cert, &tls->cert_pem) || !read_file(context.settings.tls_key, &tls->key_pem) ||
        !tls_pair_usable(tls->cert_pem, tls->key_pem)) {
      std::fill(tls->key_pem.begin(), tls->key_pem.end(), '\0');
      std::fprintf(stderr, "quorvaneweb: cannot use the TLS certificate %s and key %s\n",
                   context.settings.tls_cert.c_str(), context.settings.tls_key.c_str());
      return 1;
    }
  }
  std::string error;
  bool started = server.start(context.settings.listen, context.settings.port, tls ? &*tls : nullptr, &error);
  if (tls) std::fill(tls->key_pem.begin(), tls->key_pem.end(), '\0');
  if (!started) {
    std::fprintf(stderr, "quorvaneweb: cannot listen on %s port %d: %s\n", context.settings.listen.c_str(),
                 context.settings.port, error.c_str());
    return 1;
  }
  const std::string scheme = context.tls() ? "https" : "http";
  std::string host = context.settings.listen.find(':') != std::string::npos ? "[" + context.settings.listen + "]"
                                                                           : context.settings.listen;
  std::fprintf(stderr, "quorvaneweb: listening on %s://%s:%d/\n", scheme.c_str(), host.c_str(), context.settings.port);
  {
    // Keeps the rollup of the signal history current while the console serves.
    qweb::RollupWorker rollup(context.connection_string);
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return serve();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--set-password") {
    std::optional<qweb::Role> role;
    auto flag = std::find(args.begin(), args.end(), "--role");
    if (flag != args.end()) {
      if (flag + 1 == args.end() || !(role = qweb::parse_role(*(flag + 1)))) {
        std::fprintf(stderr, "quorvaneweb: --role is admin or viewer\n");
        return 2;
      }
      args.erase(flag, flag + 2);
    }
    if (args.size() > 1) return usage();
    std::string user = args.empty() ? "" : args[0];
    if (user.empty()) {
      // The one account there is, else admin.
      std::unique_ptr<qweb::AccountStore> store = open_accounts(settings_for_command());
      std::shared_ptr<const qweb::AccountStore::Snapshot> accounts = store->current();
      user = accounts->accounts.size() == 1 ? accounts->accounts[0].name : "admin";
    }
    return set_password(user, role);
  }
  if (command == "--set-role" && args.size() == 2) {
    std::optional<qweb::Role> role = qweb::parse_role(args[1]);
    if (!role) {
      std::fprintf(stderr, "quorvaneweb: a role is admin or viewer\n");
      return 2;
    }
    return set_role(args[0], *role);
  }
  if (command == "--remove-account" && args.size() == 1) return remove_account(args[0]);
  if (command == "--list-accounts" && args.empty()) return list_accounts();
  return usage();
}
