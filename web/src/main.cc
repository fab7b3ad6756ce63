// quorvaneweb: the Quorvane Monitor web console.
//   quorvaneweb                        serve in the foreground until SIGTERM or SIGINT
//   quorvaneweb --set-password [USER]  read a password (asked for without echo on a
//                                      terminal, else one line of standard input) and
//                                      store its hash (and the user) in the settings file
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "core/connection.h"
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
  std::fprintf(stderr, "usage: quorvaneweb [--set-password [USER]]\n");
  return 2;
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

int set_password(const std::string& user) {
  if (user.empty() || user.find_first_of(" \t\r\n#=") != std::string::npos) {
    std::fprintf(stderr, "quorvaneweb: a user name has no blanks, '#' or '='\n");
    return 2;
  }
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
  if (password.size() < 8) {
    std::fprintf(stderr, "quorvaneweb: the password (read from standard input) needs at least 8 characters\n");
    return 1;
  }
  const std::string path = qweb::settings_path();
  try {
    qweb::store_password_hash(path, user, qweb::hash_password(password));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvaneweb: could not store the password: %s\n", error.what());
    return 1;
  }
  std::fill(password.begin(), password.end(), '\0');
  std::fprintf(stderr, "quorvaneweb: password of %s stored in %s\n", user.c_str(), path.c_str());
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
  std::string problems;
  qweb::Context context;
  context.settings = qweb::load_web_settings(&problems);
  if (!problems.empty()) std::fprintf(stderr, "quorvaneweb: settings: %s", problems.c_str());
  context.connection_string = qweb::console_connection_string(context.settings);
  context.db_pool = std::make_unique<qweb::DbPool>(context.connection_string, context.settings.db_pool);
  if (context.settings.user.empty() || context.settings.password_hash.empty()) {
    std::fprintf(stderr, "quorvaneweb: warning: no console user or password set, so nobody can log in; "
                         "run quorvaneweb --set-password USER\n");
  }
  struct stat pages;
  if (stat(context.settings.static_dir.c_str(), &pages) != 0 || !S_ISDIR(pages.st_mode)) {
    std::fprintf(stderr, "quorvaneweb: the pages directory %s does not exist\n", context.settings.static_dir.c_str());
    return 1;
  }
  warn_if_embedded_exclusive();

  // SIGTERM and SIGINT are waited for here; every other thread (the
  // server's among them) has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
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
  if (std::strcmp(argv[1], "--set-password") == 0 && argc <= 3) {
    std::string user = argc == 3 ? argv[2] : "";
    if (user.empty()) {
      std::string problems;
      user = qweb::load_web_settings(&problems).user;
      if (user.empty()) user = "admin";
    }
    return set_password(user);
  }
  return usage();
}
