#include "agent/mail/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "agent/mail/reply.h"

namespace smtpc {
namespace {

// Each receive takes at most this much; a reply may span several.
constexpr size_t kReceiveChunk = 4096;
// A reply longer than this is not SMTP; refusing it bounds our memory.
constexpr size_t kMaxReply = 64 * 1024;

// The end of one wait of at most `seconds` (0 = none).
class Deadline {
 public:
  // The earlier of `seconds` from now (0: no limit) and `end_ms`, the
  // session's deadline (0: none).
  Deadline(int32_t seconds, int64_t end_ms) {
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    if (seconds > 0) {
      unlimited_ = false;
      end_ = now + std::chrono::seconds(seconds);
    }
    if (end_ms > 0) {
      const std::chrono::steady_clock::time_point session_end{milliseconds(end_ms)};
      end_ = unlimited_ ? session_end : std::min(end_, session_end);
      unlimited_ = false;
    }
  }

  bool unlimited() const { return unlimited_; }
  std::chrono::steady_clock::time_point end() const { return end_; }

  // Milliseconds left for poll(): -1 without a limit, 0 once passed.
  int poll_timeout() const {
    if (unlimited_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  bool unlimited_ = true;
  std::chrono::steady_clock::time_point end_;
};

// Waits until fd is ready for events; false on time-out (errno ETIMEDOUT)
// or error (errno as poll left it).
bool wait_for(int fd, short events, const Deadline& deadline) {
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, deadline.poll_timeout());
    if (n > 0) return true;
    if (n == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// A name lookup under way on a thread of its own: the resolver has no
// time-out a caller can give, and a silent name server holds it for as
// long as its own configuration says (tens of seconds per server). The
// thread and the caller share this; whichever lets go last frees it, so
// a caller that gives up leaves the lookup to end on its own.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool found = false;
  int32_t failure = 0;  // when not found: as smtpc_session::system_error
  struct sockaddr_in address = {};
};

void look_up(const std::shared_ptr<Lookup>& lookup, const std::string& name) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  const int32_t failure = result == EAI_SYSTEM ? errno : result != 0 ? result : found == nullptr ? EAI_NONAME : 0;
  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (failure == 0) std::memcpy(&lookup->address, found->ai_addr, sizeof lookup->address);
  if (found != nullptr) freeaddrinfo(found);
  lookup->found = failure == 0;
  lookup->failure = failure;
  lookup->done = true;
  lookup->finished.notify_all();
}

// The first IPv4 address of the name, found before the deadline; else
// false with the reason in *failure. An address in dotted form needs no
// lookup. A lookup still waiting at the deadline is also said on standard
// error, for whoever reads the program's output rather than its result.
bool resolve(const char* server, const Deadline& deadline, struct sockaddr_in* address, int32_t* failure) {
  *address = {};
  address->sin_family = AF_INET;
  if (inet_pton(AF_INET, server, &address->sin_addr) == 1) return true;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(look_up, lookup, std::string(server)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "smtpc: no thread for the name lookup of %s\n", server);
    *failure = error.code().value();
    return false;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  auto done = [&] { return lookup->done; };
  if (deadline.unlimited()) {
    lookup->finished.wait(lock, done);
  } else if (!lookup->finished.wait_until(lock, deadline.end(), done)) {
    std::fprintf(stderr, "smtpc: the name lookup of %s did not end within the time-out\n", server);
    *failure = ETIMEDOUT;
    return false;
  }
  if (!lookup->found) {
    *failure = lookup->failure;
    return false;
  }
  *address = lookup->address;
  return true;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

int Socket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Socket create_socket() {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (s.get() == 0) {
    // With standard input closed the socket may get descriptor 0, which the
    // session could not tell from "no connection": move it.
    Socket moved(fcntl(0, F_DUPFD_CLOEXEC, 1));
    return moved;  // s closes descriptor 0 again
  }
  return s;
}

int connect_to(int fd, const char* server, uint16_t port, int32_t timeout, int64_t end_ms,
               int32_t* system_error) {
  *system_error = 0;
  // The lookup and the connect share one time-out, as one step.
  Deadline deadline(timeout, end_ms);
  struct sockaddr_in address;
  if (!resolve(server, deadline, &address, system_error)) return kSmtpcUnknownServer;
  address.sin_port = htons(port);

  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) {
    *system_error = errno;
    return kSmtpcConnectFailed;
  }
  if (!wait_for(fd, POLLOUT, deadline)) {
    *system_error = errno;
    return kSmtpcConnectFailed;
  }
  // The connect's own outcome (ECONNREFUSED, EHOSTUNREACH ...).
  int failure = 0;
  socklen_t length = sizeof failure;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
  if (failure != 0) {
    *system_error = failure;
    return kSmtpcConnectFailed;
  }
  return 0;
}

void close_connection(smtpc_session* session) {
  if (session->socket != 0) close(session->socket);
  session->socket = 0;
  // Nothing of an old connection may be read as a reply on the next.
  g_string_truncate(session->unread, 0);
}

int reject(smtpc_session* session, int32_t code) {
  session->error = code;
  close_connection(session);
  return code;
}

int send_step(smtpc_session* session, std::string_view piece, Traffic traffic) {
  Deadline deadline(session->timeout, session->deadline_ms);
  size_t sent = 0;
  bool failed = session->socket == 0;
  // A short send would cut the piece; hand over the rest until it is taken.
  while (!failed && sent < piece.size()) {
    ssize_t n = send(session->socket, piece.data() + sent, piece.size() - sent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      failed = !wait_for(session->socket, POLLOUT, deadline);
    } else if (errno != EINTR) {
      failed = true;
    }
  }
  if (failed) {
    session->error = kSmtpcSendFailed;
    close_connection(session);
    if (traffic != Traffic::kBody) session->stage = static_cast<int32_t>(traffic);
    return kSmtpcSendStepFailed;
  }
  switch (traffic) {
    case Traffic::kBody: session->body_bytes += static_cast<uint32_t>(sent); break;
    case Traffic::kText:
      session->text_count += 1;
      session->text_bytes += static_cast<uint32_t>(sent);
      break;
    case Traffic::kCommand:
      session->command_count += 1;
      session->command_bytes += static_cast<uint32_t>(sent);
      break;
  }
  return 0;
}

int receive_step(smtpc_session* session, std::string* reply) {
  Deadline deadline(session->timeout, session->deadline_ms);
  std::string received(session->unread->str, session->unread->len);
  g_string_truncate(session->unread, 0);
  bool failed = session->socket == 0;
  while (!failed && !reply_complete(received)) {
    if (received.size() >= kMaxReply) {
      failed = true;
      break;
    }
    char chunk[kReceiveChunk];
    ssize_t n = recv(session->socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      received.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      failed = !wait_for(session->socket, POLLIN, deadline);
    } else if (n == 0 || errno != EINTR) {
      failed = true;  // closed by the peer, or broken
    }
  }
  if (failed) {
    session->error = kSmtpcReceiveFailed;
    session->stage = kSmtpcStageConnected;
    close_connection(session);
    return kSmtpcReceiveStepFailed;
  }
  const size_t length = reply_length(received);
  assert(length > 0 && length <= received.size());
  g_string_append_len(session->unread, received.data() + length,
                      static_cast<gssize>(received.size() - length));
  received.resize(length);
  session->command_count += 1;
  session->command_bytes += static_cast<uint32_t>(received.size());
  // The reply is text: it ends at its first zero byte.
  received.resize(std::strlen(received.c_str()));
  std::string text;
  parse_reply(received, &session->reply_code, &text);
  g_string_assign(session->reply_text, text.c_str());
  if (reply != nullptr) *reply = std::move(received);
  return 0;
}

}  // namespace smtpc
