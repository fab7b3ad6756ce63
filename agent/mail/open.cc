// Opening a session: connect, greeting, EHLO or HELO.
#include <unistd.h>

#include <cerrno>

#include <string>

#include "agent/mail/connection.h"
#include "agent/mail/reply.h"
#include "agent/mail/smtpc.h"

namespace {

constexpr int kDefaultPort = 25;
constexpr size_t kHostNameSize = 16384;

}  // namespace

int smtpc_open(const char* server, int port, smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  if (server == nullptr || *server == '\0' || port < 0 || port > 65535) {
    return session->error = kSmtpcBadArguments;
  }
  // Reopening would otherwise leak the old connection's socket.
  smtpc::close_connection(session);

  session->stage = kSmtpcStageOpening;
  session->system_error = 0;
  smtpc::Socket socket = smtpc::create_socket();
  if (!socket.valid()) {
    session->system_error = errno;
    return session->error = kSmtpcNoSocket;
  }
  int failure =
      smtpc::connect_to(socket.get(), server,
                        static_cast<uint16_t>(port == 0 ? kDefaultPort : port), session->timeout,
                        session->deadline_ms, &session->system_error);
  if (failure != 0) return session->error = failure;  // socket closes here

  session->socket = socket.release();
  session->stage = kSmtpcStageConnected;
  if (smtpc::receive_step(session) != 0) return kSmtpcReceiveFailed;
  if (session->reply_code != 220) return smtpc::reject(session, kSmtpcNotGreeted);

  std::string host(kHostNameSize, '\0');
  if (gethostname(&host[0], host.size() - 1) != 0) return smtpc::reject(session, kSmtpcNoHostname);
  host.resize(host.find('\0'));

  session->stage = kSmtpcStageGreeted;
  if (smtpc::send_step(session, "EHLO " + host + "\r\n", smtpc::Traffic::kCommand) != 0) {
    return kSmtpcSendFailed;
  }
  std::string reply;
  if (smtpc::receive_step(session, &reply) != 0) return kSmtpcReceiveFailed;
  if (session->reply_code <= 299) {
    // The whole reply, not reply_text: a server whose first line is
    // "250-name", without a blank, would hide its first extension in what
    // counts as the code's word.
    session->capabilities |= smtpc::capabilities_of(reply);
    return 0;
  }
  if (smtpc::send_step(session, "HELO " + host + "\r\n", smtpc::Traffic::kCommand) != 0) {
    return kSmtpcSendFailed;
  }
  if (smtpc::receive_step(session) != 0) return kSmtpcReceiveFailed;
  if (session->reply_code <= 299) return 0;
  return smtpc::reject(session, kSmtpcNotGreeted);
}
