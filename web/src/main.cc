// quorvaneweb: the Quorvane Monitor web console.
//   quorvaneweb                        serve in the foreground until SIGTERM or SIGINT
//   quorvaneweb --set-password [USER]  read a password from standard input and store
//                                      its hash (and the user) in the settings file
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "core/connection.h"
#include "web/src/console.h"
#include "web/src/password.h"
#include "web/src/rollup_worker.h"
#include "web/src/settings.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quorvaneweb [--set-password [USER]]\n");
  return 2;
}

int set_password(const std::string& user) {
  if (user.empty() || user.find_first_of(" \t\r\n#=") != std::string::npos) {
    std::fprintf(stderr, "quorvaneweb: a user name has no blanks, '#' or '='\n");
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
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

  // SIGTERM and SIGINT are taken by one thread that stops the server; every
  // other thread (the server's workers among them) has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server;
  const std::string scheme = context.tls() ? "https" : "http";
  if (context.tls()) {
    auto tls = std::make_unique<httplib::SSLServer>(context.settings.tls_cert.c_str(), context.settings.tls_key.c_str());
    if (!tls->is_valid()) {
      std::fprintf(stderr, "quorvaneweb: cannot use the TLS certificate %s and key %s\n",
                   context.settings.tls_cert.c_str(), context.settings.tls_key.c_str());
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  qweb::install_console(*server, context);
  if (!server->bind_to_port(context.settings.listen, context.settings.port)) {
    std::fprintf(stderr, "quorvaneweb: cannot listen on %s port %d: %s\n", context.settings.listen.c_str(),
                 context.settings.port, std::strerror(errno));
    return 1;
  }
  std::thread stopper([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server->stop();
  });
  std::string host = context.settings.listen.find(':') != std::string::npos ? "[" + context.settings.listen + "]"
                                                                           : context.settings.listen;
  std::fprintf(stderr, "quorvaneweb: listening on %s://%s:%d/\n", scheme.c_str(), host.c_str(), context.settings.port);
  bool served;
  {
    // Keeps the rollup of the signal history current while the console serves.
    qweb::RollupWorker rollup(context.connection_string);
    served = server->listen_after_bind();
  }
  // Stopped from outside the signal thread (a failure): wake it to end.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return served ? 0 : 1;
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
