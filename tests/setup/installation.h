// A throw-away installation tree for running the configurator as users run
// it: <tmp>/QM/bin/quorvanesetup beside <tmp>/QM/conf/httpd.conf, with a
// services file of its own at <tmp>/etc/services so that no test touches the
// system's.
#ifndef QUORVANE_TESTS_SETUP_INSTALLATION_H_
#define QUORVANE_TESTS_SETUP_INSTALLATION_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qtest {

// A web server file with the five directives in their places, around other
// lines that must come through unchanged.
extern const char kHttpdConf[];
// What kHttpdConf becomes for the given root and port.
std::string expected_httpd_conf(const std::string& root, int port);

// The entry the configurator adds, and a services file without it.
extern const char kServicesEntry[];
extern const char kServices[];

// The message of a failed remove, rename or open of path, with the system's
// reason (strerror's text).
std::string error_message(const std::string& verb, const std::string& path,
                          const std::string& reason);

class Installation {
 public:
  // root_name is the name of the root directory inside the temporary one.
  explicit Installation(const std::string& root_name = "QM");
  // A root of exactly root_length characters, made of nested directories.
  explicit Installation(std::size_t root_length);

  const std::string& root() const { return root_; }
  std::string program() const { return root_ + "/bin/quorvanesetup"; }
  std::string httpd() const { return root_ + "/conf/httpd.conf"; }
  std::string httpd_backup() const { return root_ + "/conf/httpd.conf.bak"; }
  std::string aliases() const { return root_ + "/aliases.conf"; }
  std::string alias_line() const { return "quorvanemonitor = " + root_ + "/quorvanemonitor.fdb"; }
  std::string services() const { return services_; }
  std::string services_backup() const { return services_ + ".bak"; }
  std::string temp() const { return dir_.path(); }

  // Runs the program by its path under bin/, from bin/ as working directory
  // unless cwd is given; args follow the program path.
  RunResult run(const std::vector<std::string>& args = {}, const std::string& cwd = "") const;
  // Runs argv as given (its first element is what the program is started
  // by), with the services file of this tree.
  RunResult run_argv(const std::vector<std::string>& argv, const std::string& cwd) const;

  // Every directory and file under the temporary directory with its content,
  // to show that a run changed nothing.
  std::map<std::string, std::string> snapshot() const;

 private:
  void populate(const std::string& root_name);

  TempDir dir_;
  std::string root_;
  std::string services_;
};

// The rest of the first line of conf that begins with prefix.
std::string directive_value(const std::string& conf, const std::string& prefix);

}  // namespace qtest

#endif  // QUORVANE_TESTS_SETUP_INSTALLATION_H_
