// The configurator's file rewriting on any files a user's installation may
// hold: each input is an installation tree in a temporary directory, and the
// configurator runs on it as a user would start it, from <root>/bin.
//
// An input is up to five parts separated by form feeds (0x0C):
//   httpd.conf \f services file \f port argument \f root directory name \f aliases.conf
// A missing part leaves its file out (no port argument, root "root"). The
// root name loses '/' so that it stays one directory of the tree.
//
// Beyond the sanitizers, what every run must leave: a services file that
// existed is never lost and keeps its content at its start; after success
// the backup holds the original web server file, the rewritten one has as
// many lines, the alias file names the database in this root, and the
// services file has the gds_db entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

int quorvanesetup_main(int argc, char* argv[]);

namespace {

namespace fs = std::filesystem;

fs::path work_dir() {
  static const fs::path dir = [] {
    char name[] = "/tmp/quorvane-setup-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return fs::path(name);
  }();
  return dir;
}

std::vector<std::string> split_parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\f') {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lines as the configurator reads them: a last line without a line feed
// counts too.
size_t line_count(const std::string& text) {
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool has_line_starting(const std::string& text, const std::string& start) {
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, start.size(), start) == 0) return true;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return false;
}

// Whether the configurator takes the argument as a port (1 to 5 digits).
bool is_port(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUORVANE_SERVICES_FILE", (work_dir() / "services").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = split_parts(data, size);
  auto part = [&](size_t i) -> std::optional<std::string> {
    if (i >= parts.size()) return std::nullopt;
    return parts[i];
  };

  const fs::path dir = work_dir();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path(), ignored);

  std::string root_name = part(3).value_or("root");
  root_name.erase(std::remove(root_name.begin(), root_name.end(), '/'), root_name.end());
  root_name = root_name.substr(0, root_name.find('\0')).substr(0, 200);
  if (root_name.empty() || root_name == "." || root_name == "..") root_name = "root";
  const fs::path root = dir / root_name;
  fs::create_directories(root / "bin");
  fs::create_directories(root / "conf");

  const std::string httpd = part(0).value_or("");
  write_whole(root / "conf" / "httpd.conf", httpd);
  const std::optional<std::string> services = part(1);
  if (services) write_whole(dir / "services", *services);
  if (auto aliases = part(4)) write_whole(root / "aliases.conf", *aliases);

  std::string program = (root / "bin" / "quorvanesetup").string();
  std::optional<std::string> port = part(2);
  if (port) port = port->substr(0, port->find('\0'));
  std::vector<char*> argv = {program.data()};
  if (port) argv.push_back(port->data());
  argv.push_back(nullptr);
  int status = quorvanesetup_main(static_cast<int>(argv.size() - 1), argv.data());

  std::optional<std::string> services_after = read_whole(dir / "services");
  if (services &&
      (!services_after || services_after->compare(0, services->size(), *services) != 0)) {
    std::abort();
  }
  if (status == 0 && (!port || is_port(*port))) {
    std::optional<std::string> backup = read_whole(root / "conf" / "httpd.conf.bak");
    std::optional<std::string> rewritten = read_whole(root / "conf" / "httpd.conf");
    if (!backup || *backup != httpd || !rewritten || line_count(*rewritten) != line_count(httpd)) {
      std::abort();
    }
    if (!services_after || !has_line_starting(*services_after, "gds_db")) std::abort();
    if (read_whole(root / "aliases.conf") !=
        "quorvanemonitor = " + root.string() + "/quorvanemonitor.fdb") {
      std::abort();
    }
  }
  return 0;
}
