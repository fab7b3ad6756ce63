// smtpc against a real SMTP server (aiosmtpd on 127.0.0.1) that stores what
// it receives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/mail/smtpc.h"
#include "tests/mail/session_fixture.h"
#include "tests/support/process.h"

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

// aiosmtpd storing messages in a temporary directory; stopped on destruction.
class SmtpServer {
 public:
  SmtpServer() {
    // A free port may be taken by someone else before the server binds it;
    // the server then exits, and a few attempts make that race harmless.
    for (int attempt = 0; attempt < 4 && !ready_; ++attempt) {
      port_ = qtest::free_port(false);
      server_ = std::make_unique<qtest::Background>(
          std::vector<std::string>{"/usr/bin/python3",
                                   qtest::source_dir() + "/tests/mail/smtp_sink.py",
                                   std::to_string(port_), dir_.path()},
          qtest::RunOptions{}, dir_.file("server.out"), dir_.file("server.err"));
      ready_ = qtest::wait_until(
                   [this] { return !server_->running() || accepts_connections(port_); }, 15s) &&
               server_->running();
      if (!ready_) server_->stop();
    }
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string log() { return qtest::read_file(dir_.file("server.err")); }

  // The n-th stored message's file with this extension, once it is there.
  std::string stored(int n, const std::string& extension) {
    std::string path = dir_.file("message-" + std::to_string(n) + "." + extension);
    qtest::wait_until([&] { return qtest::file_exists(dir_.file("message-" + std::to_string(n) +
                                                                ".eml")); },
                      15s);
    return qtest::file_exists(path) ? qtest::read_file(path) : std::string();
  }

 private:
  qtest::TempDir dir_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<qtest::Background> server_;
};

// The header fields of a message, by name, up to the first empty line;
// lines may end in LF or CRLF.
std::multimap<std::string, std::string> header_fields(const std::string& message,
                                                      std::string* body) {
  std::multimap<std::string, std::string> fields;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    size_t colon = line.find(": ");
    fields.emplace(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
  }
  *body = message.substr(std::min(start, message.size()));
  return fields;
}

TEST(SmtpcServer, MessageReachesEveryRecipientWithItsHeaders) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();

  smtptest::Session s = smtptest::new_session();
  s->timeout = 10;
  ASSERT_EQ(smtpc_set_sender_subject("alerts@quorvane.example", "Access point down", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "ops@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "noc@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(1, "lead@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(2, "hidden@site.example", s.get()), 0);
  const std::string body = "First line\r\n.dot line\r\n..two dots\r\n.\r\nlast line\r\n";

  ASSERT_EQ(smtpc_open("127.0.0.1", server.port(), s.get()), 0);
  EXPECT_TRUE(s->capabilities & kSmtpc8BitMime);
  EXPECT_TRUE(s->capabilities & kSmtpcSize);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->error, 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  ASSERT_EQ(smtpc_send_body(body.c_str(), s.get()), 0);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  EXPECT_STREQ(s->reply_text->str, "2.0.0 stored\r\n");
  ASSERT_EQ(smtpc_send_quit(s.get()), 0);

  EXPECT_EQ(server.stored(1, "from"), "alerts@quorvane.example");
  EXPECT_EQ(server.stored(1, "rcpt"),
            "ops@site.example\nnoc@site.example\nlead@site.example\nhidden@site.example\n");
  std::string message = server.stored(1, "eml");
  std::string received_body;
  auto fields = header_fields(message, &received_body);
  EXPECT_EQ(fields.size(), 5u) << message;
  EXPECT_EQ(fields.find("From")->second, "alerts@quorvane.example");
  EXPECT_EQ(fields.find("Subject")->second, "Access point down");
  ASSERT_EQ(fields.count("Date"), 1u);
  EXPECT_TRUE(smtptest::date_shaped(fields.find("Date")->second)) << fields.find("Date")->second;
  EXPECT_EQ(fields.find("To")->second, "ops@site.example, noc@site.example");
  EXPECT_EQ(fields.find("CC")->second, "lead@site.example");
  EXPECT_EQ(message.find("hidden@site.example"), std::string::npos) << message;
  // Dot lines arrive as written; the end of data adds one line end.
  EXPECT_EQ(received_body, body + "\r\n");
}

}  // namespace
