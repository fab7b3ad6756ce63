// A real SMTP server for tests: aiosmtpd on a free port of 127.0.0.1
// (tests/support/smtp_sink.py) that stores every message it accepts in a
// temporary directory; stopped when the object goes away.
#ifndef QUORVANE_TESTS_SUPPORT_SMTP_SERVER_H_
#define QUORVANE_TESTS_SUPPORT_SMTP_SERVER_H_

#include <map>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace qtest {

class SmtpServer {
 public:
  enum class Mode {
    kStore,   // accepts and stores every message
    kRefuse,  // takes the envelope and the data, then refuses with 554
    kRefuseMarked,  // refuses with 554 a message whose content holds the marker
  };
  // Starts the server and waits (bounded) until it accepts connections,
  // trying another port when its first is taken meanwhile.
  explicit SmtpServer(Mode mode = Mode::kStore, const std::string& marker = "");
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // Whether it came up.
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // What the server wrote to standard error.
  std::string log() const;

  // The n-th stored message's file with this extension ("from": envelope
  // sender, "rcpt": envelope recipients one a line, "eml": the content as
  // received), waiting a while for it; "" when it does not come.
  std::string stored(int n, const std::string& extension) const;
  // How many messages are stored right now.
  int messages() const;

 private:
  TempDir dir_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Background> server_;
};

// The header fields of a message by name, unfolded, up to the first empty
// line (lines may end in LF or CRLF); the rest goes to *body.
std::multimap<std::string, std::string> header_fields(const std::string& message,
                                                      std::string* body);

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_SMTP_SERVER_H_
