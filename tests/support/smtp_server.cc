/*
 * Runs the Python SMTP sink as a background process on a free loopback TCP port and waits until it
 * takes connections, then reads back the files it writes into the temporary directory. stored()
 * and messages() both look for files named message-<n> with the extension .eml there.
 * header_fields splits one message's text into unfolded header fields and its body.
 */
#include "tests/support/smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace qtest {
namespace {

using namespace std::chrono_literals;

bool accepts_connections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

SmtpServer::SmtpServer(Mode mode, const std::string& marker) {
  // A free port may be taken by someone else before the server binds it;
  // the server then exits, and a few attempts make that race harmless.
  for (int attempt = 0; attempt < 4 && !ready_; ++attempt) {
    port_ = free_port(false);
    std::vector<std::string> argv{"/usr/bin/python3", source_dir() + "/tests/support/smtp_sink.py",
                                  std::to_string(port_), dir_.path()};
    if (mode == Mode::kRefuse) argv.push_back("refuse");
    if (mode == Mode::kRefuseMarked) argv.push_back("refuse-containing:" + marker);
    server_ = std::make_unique<Background>(argv, RunOptions{}, dir_.file("server.out"),
                                           dir_.file("server.err"));
    // The wait ends early once the process has exited, so a lost port race moves on to the next
    // attempt without waiting the full 15 s.
    ready_ =
        wait_until([this] { return !server_->running() || accepts_connections(port_); }, 15s) &&
        server_->running();
    // Stops the failed process before the next attempt replaces server_.
    if (!ready_) server_->stop();
  }
}

std::string SmtpServer::log() const { return read_file(dir_.file("server.err")); }

std::string SmtpServer::stored(int n, const std::string& extension) const {
  const std::string stem = dir_.file("message-" + std::to_string(n));
  // Waits on the .eml file whatever extension is asked for, and ignores whether the wait timed
  // out. A missing file then gives "".
  wait_until([&] { return file_exists(stem + ".eml"); }, 15s);
  const std::string path = stem + "." + extension;
  return file_exists(path) ? read_file(path) : std::string();
}

int SmtpServer::messages() const {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    // Only message-*.eml names count, so the .from and .rcpt files of the same message are not
    // counted twice.
    if (name.rfind("message-", 0) == 0 && entry.path().extension() == ".eml") ++count;
  }
  return count;
}

std::multimap<std::string, std::string> header_fields(const std::string& message,
                                                      std::string* body) {
  std::multimap<std::string, std::string> fields;
  auto last = fields.end();
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first empty line ends the headers. start is already past it, so for "A: b\r\n\r\nhi" the
    // body is "hi".
    if (line.empty()) break;
    // A line that begins with white space continues the field before it
    // (RFC 5322 2.2.3); unfolding removes only the line break.
    if ((line[0] == ' ' || line[0] == '\t') && last != fields.end()) {
      last->second += line;
      continue;
    }
    // The name is whatever comes before the first ": ". A line without it, such as "X:y", becomes
    // the name "X:y" with an empty value.
    size_t colon = line.find(": ");
    last = fields.emplace(line.substr(0, colon),
                          colon == std::string::npos ? "" : line.substr(colon + 2));
  }
  *body = message.substr(std::min(start, message.size()));
  return fields;
}

}  // namespace qtest
