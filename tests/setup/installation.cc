/*
 * Builds the fixtures for the configurator tests: a sample web server file with the text expected
 * after a rewrite, a services file with the entry a run adds, and the text of a failure message.
 * Installation makes its tree inside a TempDir, copies the program into bin/ and writes both
 * files. The constructors reach populate only after dir_ exists, because members are built before
 * the constructor body runs. run and run_argv then start the program with the tree's own services
 * file. snapshot records the whole temporary tree so a test can compare it before and after a run,
 * and directive_value reads one value back from a rewritten file.
 */
#include "tests/setup/installation.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qtest {

const char kHttpdConf[] =
    "# Web server configuration of QuorvaneMonitor\n"
    "ServerRoot \"C:/Old/Place\"\n"
    "\n"
    "Listen 80\n"
    "LoadModule rewrite_module modules/mod_rewrite.so\n"
    "ServerName 127.0.0.1:80\n"
    "DocumentRoot \"C:/Old/Place/htdocs\"\n"
    "<Directory \"C:/Old/Place/htdocs\">\n"
    "    Options Indexes FollowSymLinks\n"
    "    Require all granted\n"
    "</Directory>\n";

std::string expected_httpd_conf(const std::string& root, int port) {
  const std::string p = std::to_string(port);
  return "# Web server configuration of QuorvaneMonitor\n"
         "ServerRoot \"" +
         root +
         "\"\n"
         "\n"
         "Listen " +
         p +
         "\n"
         "LoadModule rewrite_module modules/mod_rewrite.so\n"
         "ServerName 127.0.0.1:" +
         p +
         "\n"
         "DocumentRoot \"" +
         root +
         "/htdocs\"\n"
         "<Directory \"" +
         root +
         "/htdocs\">\n"
         "    Options Indexes FollowSymLinks\n"
         "    Require all granted\n"
         "</Directory>\n";
}

const char kServicesEntry[] = "gds_db\t\t 3050/tcp\n";
const char kServices[] =
    "# Network services, Internet style\n"
    "ftp\t\t21/tcp\n"
    "ssh\t\t22/tcp\t\t\t\t# SSH Remote Login Protocol\n"
    "gds-db\t\t3050/tcp\n"
    "http\t\t80/tcp\t\twww\n";

std::string error_message(const std::string& verb, const std::string& path,
                          const std::string& reason) {
  return "\n\nCould not " + verb + " the file '" + path +
         "'. This executable should be run in the bin directory of QuorvaneMonitor.\n\n"
         "The system says: " +
         reason + ".\n\n";
}

Installation::Installation(const std::string& root_name) { populate(root_name); }

Installation::Installation(std::size_t root_length) {
  // base counts the temporary path plus one separator before the name; a root no longer than that
  // would leave no room for a name.
  const std::size_t base = dir_.path().size() + 1;
  if (root_length <= base)
    throw std::invalid_argument("root too short for the temporary directory");
  // Directory names may hold at most 255 characters each.
  std::size_t left = root_length - base;
  std::string name;
  // Pieces of 200 characters plus a slash are taken only while more than 201 remain, so the last
  // name keeps between 1 and 201 characters. Example: a 20-character temporary path and
  // root_length 500 give left 479, then two pieces of 201, then a last name of 77.
  while (left > 201) {
    name += std::string(200, 'd') + "/";
    left -= 201;
  }
  name += std::string(left, 'e');
  populate(name);
}

void Installation::populate(const std::string& root_name) {
  root_ = dir_.file(root_name);
  services_ = dir_.file("etc/services");
  fs::create_directories(root_ + "/bin");
  fs::create_directories(root_ + "/conf");
  fs::create_directories(dir_.file("etc"));
  fs::copy_file(QUORVANESETUP_BINARY, program());
  // Sets the mode explicitly, so running the copy does not depend on the mode it was copied with.
  chmod(program().c_str(), 0755);
  write_file(httpd(), kHttpdConf);
  write_file(services_, kServices);
}

RunResult Installation::run(const std::vector<std::string>& args, const std::string& cwd) const {
  std::vector<std::string> argv{program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_argv(argv, cwd.empty() ? root_ + "/bin" : cwd);
}

RunResult Installation::run_argv(const std::vector<std::string>& argv,
                                 const std::string& cwd) const {
  RunOptions options;
  options.cwd = cwd;
  options.env["QUORVANE_SERVICES_FILE"] = services_;
  options.timeout = std::chrono::milliseconds(20000);
  return qtest::run(argv, options);
}

std::map<std::string, std::string> Installation::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    const std::string name = entry.path().string();
    // Links are checked before is_directory, which would follow them, so a link is recorded by its
    // target.
    if (entry.is_symlink()) {
      entries[name] = "symlink " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "directory";
    } else {
      entries[name] = "file " + read_file(name);
    }
  }
  return entries;
}

std::string directive_value(const std::string& conf, const std::string& prefix) {
  std::size_t start = 0;
  while (start < conf.size()) {
    std::size_t end = conf.find('\n', start);
    if (end == std::string::npos) end = conf.size();
    // Only the start of each line is compared. For example, if conf is "x", a line feed, then
    // "Listen 80", the prefix "Listen " matches the second line and "80" comes back. A last line
    // without a line feed ends at the end of the string.
    if (conf.compare(start, prefix.size(), prefix) == 0) {
      return conf.substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  throw std::runtime_error("no line begins with " + prefix);
}

}  // namespace qtest
