// The session's TCP connection: opening it, and the send and receive steps
// every operation goes through. Each step bounds its waiting by the
// session's `timeout` and its `deadline_ms`, and each failure closes the connection, so that no
// later step can talk on a half-broken one.
#ifndef QUORVANE_AGENT_MAIL_CONNECTION_H_
#define QUORVANE_AGENT_MAIL_CONNECTION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/mail/smtpc.h"

namespace smtpc {

// Which counters a send feeds, and the stage a failed send leaves.
enum class Traffic {
  kBody = 0,     // body_bytes; a failure leaves the stage
  kText = 1,     // text_count, text_bytes; a failure sets stage 1
  kCommand = 2,  // command_count, command_bytes; a failure sets stage 2
};

// A socket file descriptor, closed on destruction unless released.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// A new non-blocking IPv4 TCP socket, never descriptor 0 (which the session
// reads as "no connection"); invalid on failure.
Socket create_socket();

// Connects fd to the first IPv4 address of the name's lookup. Returns 0, or
// kSmtpcUnknownServer when the lookup fails or does not end in time, or
// kSmtpcConnectFailed when the connect fails or does not end in time, with
// the system's reason in *system_error (see smtpc_session::system_error). In
// time means within timeout seconds (0 = no limit) for lookup and connect
// together, and before end_ms (see smtpc_session::deadline_ms; 0 = none).
// A lookup runs on a thread of its own, which a lookup given up on leaves
// running until the resolver ends it.
int connect_to(int fd, const char* server, uint16_t port, int32_t timeout, int64_t end_ms,
               int32_t* system_error);

// Closes the session's connection, if any, and drops what it delivered
// beyond the last reply; socket becomes 0.
void close_connection(smtpc_session* session);

// A protocol rejection: the session's error becomes code, the connection
// closes and the stage stays. Returns code.
int reject(smtpc_session* session, int32_t code);

// Hands the whole piece to the connection and counts it in its class.
// Without a connection, or when the peer does not take it within the
// time-out: error 7, connection closed, stage per class; kSmtpcSendStepFailed.
int send_step(smtpc_session* session, std::string_view piece, Traffic traffic);

// Reads one whole reply (see reply_length; at most 64 KiB), counts it as
// command traffic, stores its code and text in the session and, when reply
// is given, the raw text there (cut at a zero byte). Bytes received beyond
// that reply are kept in `unread` and begin the next one. Without a connection,
// when the peer closes it or stays silent past the time-out: error 4,
// stage 2, connection closed; kSmtpcReceiveStepFailed.
int receive_step(smtpc_session* session, std::string* reply = nullptr);

}  // namespace smtpc

#endif  // QUORVANE_AGENT_MAIL_CONNECTION_H_
