// SMTP replies through the client's own connection: a peer on 127.0.0.1
// accepts the session's connection, sends the fuzz bytes as everything the
// server ever says, and ends its side. The session meanwhile sends one whole
// message (open, an extra command, envelope with three kinds of recipients,
// headers, body, end of data, QUIT), so the bytes meet every reply the
// client reads, its buffering across reads and its bound on a reply's size.
//
// Since the peer's side ends after the bytes, every read returns at once:
// no input waits out a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "agent/mail/smtpc.h"

namespace {

// The listening socket, made once; returns its port.
int listener(int* port) {
  static int fd = -1;
  static int bound_port = 0;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    bound_port = ntohs(address.sin_port);
  }
  *port = bound_port;
  return fd;
}

// The server's side of one connection: all the bytes, end of sending, then
// whatever the client says until it closes.
void serve(int listen_fd, const uint8_t* data, size_t size) {
  pollfd ready = {listen_fd, POLLIN, 0};
  if (poll(&ready, 1, 5000) != 1) return;  // the client never came
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char drain[4096];
  while (recv(fd, drain, sizeof drain, 0) > 0) {
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int port = 0;
  int listen_fd = listener(&port);
  std::thread server(serve, listen_fd, data, size);

  smtpc_session* session = smtpc_session_new();
  session->timeout = 5;  // a safety net only: the peer never keeps the client waiting
  session->end_pause = 0;
  smtpc_set_sender_subject("monitor@quorvane.test", "Weak signal", session);
  smtpc_add_address(kSmtpcTo, "ops@quorvane.test", session);
  smtpc_add_address(kSmtpcCc, "lead@quorvane.test", session);
  smtpc_add_address(kSmtpcBcc, "archive@quorvane.test", session);

  if (smtpc_open("127.0.0.1", port, session) == 0) {
    smtpc_send_command("NOOP\r\n", session);
    smtpc_send_envelope(session);
    smtpc_send_headers(session);
    smtpc_send_body("Client 00:1A:2B:3C:4D:5E is weak.\n.\nEnd\n", session);
    smtpc_end_message(session);
  }
  smtpc_send_quit(session);
  // Whatever the server said, the session holds a defined error and a code
  // the parser cannot make negative.
  if (smtpc_error_code(session) == kSmtpcUndefinedError || session->reply_code < 0) std::abort();
  smtpc_session_free(session);  // closes the connection: the peer's drain ends
  server.join();
  return 0;
}
