/*
 * Runs a scripted loopback peer. The constructor opens a stop pipe and a listener, records the
 * port it got, and starts a thread that runs play(). play() accepts one connection and runs the
 * script in order. It uses read_line() to split the received bytes into recorded lines, and wait()
 * to bound every wait. The destructor writes to the stop pipe and joins. finish() and failure()
 * join first, then read the shared results under the mutex.
 */
#include "tests/mail/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace smtptest {

// One read followed by one send, so each reply goes out only after the client's line has arrived.
std::vector<Step> Answer(const std::string& reply) { return {Read(), Send(reply)}; }

ScriptedPeer::ScriptedPeer(std::vector<Step> script, int port, std::chrono::milliseconds limit)
    : script_(std::move(script)), limit_(limit) {
  // The pipe is made first, so each later error path can close it.
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("peer: pipe failed");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    close(stop_[0]);
    close(stop_[1]);
    throw std::runtime_error("peer: socket failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel chose when port is 0.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
    throw std::runtime_error("peer: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { play(); });
}

ScriptedPeer::~ScriptedPeer() {
  // The byte is never read, so stop_[0] stays readable and every later wait returns false at once.
  ssize_t ignored = write(stop_[1], "x", 1);
  (void)ignored;
  if (thread_.joinable()) thread_.join();
  if (connection_ >= 0) close(connection_);
  close(listener_);
  close(stop_[0]);
  close(stop_[1]);
}

bool ScriptedPeer::wait(int fd, short events, int millis) {
  struct pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, events, 0}};
  // With fd -1, as a Pause passes it, only the stop pipe is polled, so the call lasts millis
  // unless stopped.
  nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    int n = poll(p, count, millis);
    if (n < 0 && errno == EINTR) continue;
    // Time-out (n == 0), a poll error or a stop all give false, and a stop wins even if fd is
    // ready too.
    return n > 0 && p[0].revents == 0;
  }
}

std::vector<std::string> ScriptedPeer::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string ScriptedPeer::failure() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

bool ScriptedPeer::read_line(std::string* line) {
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(*line);
      return true;
    }
    if (!wait(connection_, POLLIN, static_cast<int>(limit_.count()))) return false;
    char chunk[4096];
    ssize_t n = recv(connection_, chunk, sizeof chunk, 0);
    // 0 means the client closed; a negative value is an error.
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

void ScriptedPeer::play() {
  auto fail = [this](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = what;
  };
  if (!wait(listener_, POLLIN, static_cast<int>(limit_.count()))) return fail("no connection");
  connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ < 0) return fail("accept failed");

  for (size_t i = 0; i < script_.size(); ++i) {
    const Step& step = script_[i];
    std::string line;
    // Steps count from 0, so a failing second step reads "step 1: ...".
    std::string where = "step " + std::to_string(i) + ": ";
    switch (step.kind) {
      case Step::kSend:
        // MSG_NOSIGNAL turns a send to a closed client into an error instead of SIGPIPE. A short
        // send also fails.
        if (send(connection_, step.text.data(), step.text.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(step.text.size())) {
          return fail(where + "send failed");
        }
        break;
      // The result is ignored: a stop just ends the pause early.
      case Step::kPause: wait(-1, 0, step.millis); break;
      case Step::kRead:
        if (!read_line(&line)) return fail(where + "no line");
        break;
      case Step::kReadData:
        do {
          if (!read_line(&line)) return fail(where + "data ended early");
        } while (line != ".\r\n");
        break;
      case Step::kClose:
        close(connection_);
        connection_ = -1;
        break;
      case Step::kReset: {
        // Lingering on with a zero time makes close() send RST instead of FIN.
        struct linger now = {1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(connection_);
        connection_ = -1;
        break;
      }
    }
  }
}

}  // namespace smtptest
