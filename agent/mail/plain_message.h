// One plain-text message sent whole through smtpc: the steps every sender
// of this system takes (alert mail, the console's test message), in one
// place, with the outcome in the terms a person needs.
#ifndef QUORVANE_AGENT_MAIL_PLAIN_MESSAGE_H_
#define QUORVANE_AGENT_MAIL_PLAIN_MESSAGE_H_

#include <cstdint>
#include <string>
#include <vector>

struct plain_message {
  std::string sender;           // a plain address (addresses.h)
  std::vector<std::string> to;  // plain addresses; at least one
  std::vector<std::string> cc;
  std::string subject;  // one line of ASCII
  std::string body;     // UTF-8, lines ending in CRLF; dot-stuffed on the way
};

struct mail_outcome {
  bool accepted = false;  // the server took the message at its end of data
  // When not accepted: smtpc's error code and its text.
  int32_t error = 0;
  std::string error_text;
  // Why no connection could be made, when that is what failed: "connection
  // refused (...)", "no answer to the connection within the time-out", "the
  // name does not resolve (...)" (smtpc_system_error_text); "" otherwise.
  std::string connect_failure;
  // The server's last reply (to the failing step, or the end of data of an
  // accepted message): its code (0 when it said nothing) and its text after
  // the code, line ends and other control characters made blanks.
  int32_t reply_code = 0;
  std::string reply_text;
  // A permanent refusal of the message itself (5xx at the end of data):
  // the same text would meet the same answer again.
  bool refused_for_content = false;
  // Recipients the server refused while it took the message for others.
  uint32_t refused_recipients = 0;
  // The deadline ended the exchange.
  bool deadline_passed = false;

  // The reply as one line, "550 5.7.1 Relaying denied", or "" without one.
  std::string reply_line() const;
};

// Sends the message through server:port (port 0: 25) with smtpc's time-outs
// per step, every wait ending by deadline_ms (std::chrono::steady_clock in
// milliseconds since its epoch; 0: none). Addresses go in angle brackets in
// MAIL FROM, RCPT TO and the header lines (RFC 5321 4.1.2, RFC 5322 3.4); the
// body is declared UTF-8 text. A message whose every recipient is refused is
// not sent. QUIT follows an accepted message; how it goes changes nothing.
mail_outcome send_plain_message(const std::string& server, int port, const plain_message& message,
                                int64_t deadline_ms);

#endif  // QUORVANE_AGENT_MAIL_PLAIN_MESSAGE_H_
