#include "tests/soak/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace soak {

namespace {

volatile sig_atomic_t cut_requested = 0;
volatile sig_atomic_t restore_requested = 0;
volatile sig_atomic_t stop_requested = 0;

extern "C" void on_cut(int) { cut_requested = 1; }
extern "C" void on_restore(int) { restore_requested = 1; }
extern "C" void on_stop(int) { stop_requested = 1; }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A listening socket on the port (0: any free one), or -1.
int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Closes with a reset rather than an orderly end: a server that goes away
// leaves its peers no tidy goodbye either.
void reset(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Writes all of it; false when the peer is gone. Loopback peers read
// promptly, and a send time-out bounds a stuck one.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Pair {
  int client;
  int server;
};

}  // namespace

int run_relay(int target_port) {
  sigset_t handled, waiting;
  sigemptyset(&handled);
  for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &waiting);
  struct sigaction action {};
  action.sa_handler = on_cut;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = on_restore;
  sigaction(SIGUSR2, &action, nullptr);
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int listener = listen_on(0);
  if (listener < 0) {
    std::perror("relay: listen");
    return 1;
  }
  const int port = bound_port(listener);
  std::printf("relaying on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::vector<Pair> pairs;
  auto close_pair = [](const Pair& p) {
    reset(p.client);
    reset(p.server);
  };
  while (!stop_requested) {
    if (cut_requested) {
      cut_requested = 0;
      if (listener >= 0) close(listener);
      listener = -1;
      for (const Pair& p : pairs) close_pair(p);
      pairs.clear();
      say("cut");
    }
    if (restore_requested) {
      restore_requested = 0;
      // The port was ours a moment ago; a few tries cover a slow release.
      for (int tries = 0; listener < 0 && tries < 50; ++tries) {
        listener = listen_on(port);
        if (listener < 0) usleep(100000);
      }
      say(listener >= 0 ? "restored" : "restore failed");
    }
    std::vector<pollfd> fds;
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    timespec tick{1, 0};
    int ready = ppoll(fds.data(), fds.size(), &tick, &waiting);
    if (ready <= 0) continue;  // a signal, or the tick
    size_t at = 0;
    if (listener >= 0) {
      if (fds[0].revents & POLLIN) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in target = loopback(target_port);
          // Both ends send each request and answer at once; a relay that
          // held small pieces back for an acknowledgement (Nagle) would add
          // a delayed acknowledgement to every round trip.
          timeval limit{5, 0};
          int on = 1;
          for (int fd : {client, server}) {
            if (fd < 0) continue;
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          }
          if (server >= 0 &&
              connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
            pairs.push_back({client, server});
          } else {
            if (server >= 0) close(server);
            reset(client);
          }
        }
      }
      at = 1;
    }
    // Pairs added by this round's accept have no poll entry yet.
    std::vector<Pair> kept;
    const size_t polled = (fds.size() - at) / 2;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      bool alive = true;
      if (i < polled) {
        for (int side = 0; side < 2 && alive; ++side) {
          const pollfd& f = fds[at + 2 * i + static_cast<size_t>(side)];
          if ((f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          const int from = side == 0 ? p.client : p.server;
          const int to = side == 0 ? p.server : p.client;
          char buffer[65536];
          ssize_t n = recv(from, buffer, sizeof buffer, 0);
          if (n < 0 && errno == EINTR) continue;
          alive = n > 0 && send_all(to, buffer, static_cast<size_t>(n));
        }
      }
      if (alive) {
        kept.push_back(p);
      } else {
        close_pair(p);
      }
    }
    pairs.swap(kept);
  }
  for (const Pair& p : pairs) close_pair(p);
  if (listener >= 0) close(listener);
  return 0;
}

}  // namespace soak
