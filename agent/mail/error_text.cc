// The fixed English texts of the error codes, and the system's reason
// beside them.
#include <netdb.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "agent/mail/smtpc.h"

namespace {

// The text of a defined code, or nullptr.
const char* defined_text(int32_t code) {
  switch (code) {
    case kSmtpcOk: return "No error";
    case kSmtpcNoSocket: return "Unable to create local socket";
    case kSmtpcUnknownServer: return "Mailserver unknown";
    case kSmtpcConnectFailed: return "Connection to mailserver failed";
    case kSmtpcReceiveFailed: return "Unable to read from socket, fatal";
    case kSmtpcNotGreeted:
      return "Mailserver didn't greet correctly conforming to RFC, we might not be welcome";
    case kSmtpcNoHostname: return "Can't find our hostname";
    case kSmtpcSendFailed: return "Unable to send to socket";
    case kSmtpcSenderRejected: return "Server won't accept sender";
    case kSmtpcMailRejected: return "Server rejected mail!!";
    case kSmtpcDataRejected: return "Server won't accept DATA command";
    case kSmtpcReceiveStepFailed: return "Error reading from socket";
    case kSmtpcSendStepFailed: return "Error sending to socket";
    case kSmtpcBadArguments: return "Bad arguments passed to smtpc_function";
    case kSmtpcRecipientRejected: return "Server won't accept recipient";
    case kSmtpcBadStage: return "Bad stage in smtpc";
    case kSmtpcQuitRejected: return "Server rejected QUIT command :-)";
    // Unknown codes give nullptr, which both smtpc_error_text and smtpc_error_code test to tell
    // defined codes from undefined ones.
    default: return nullptr;
  }
}

}  // namespace

const char* smtpc_error_text(smtpc_session* session) {
  // A null session reads as kSmtpcBadArguments, so it gets that code's text.
  int32_t code = session != nullptr ? session->error : kSmtpcBadArguments;
  if (const char* text = defined_text(code)) return text;
  // Each call with an undefined code also prints a line on standard output.
  std::printf("Undefined error code: %d\n", code);
  return "Undefined error";
}

int smtpc_error_code(smtpc_session* session) {
  if (session == nullptr) return kSmtpcBadArguments;
  // Callers thus only ever see a code listed in defined_text or kSmtpcUndefinedError.
  return defined_text(session->error) != nullptr ? session->error : kSmtpcUndefinedError;
}

std::string smtpc_system_error_text(const smtpc_session* session) {
  if (session == nullptr) return "";
  // Holds either a positive errno value or a negative getaddrinfo code; look_up has already
  // replaced EAI_SYSTEM with errno.
  const int32_t reason = session->system_error;
  switch (reason) {
    // Zero means there is no system reason, so the text is empty and can be left out.
    case 0: return "";
    case ECONNREFUSED: return "connection refused";
    // Both the name-lookup wait and the connect wait report ETIMEDOUT; the session's error code
    // tells them apart.
    case ETIMEDOUT:
      return session->error == kSmtpcUnknownServer ? "the name lookup did not end within the time-out"
                                                   : "no answer to the connection within the time-out";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    // look_up also sets EAI_NONAME when getaddrinfo succeeds but returns no entry.
    case EAI_NONAME: return "the name does not resolve";
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return "the name has no IPv4 address";
    case EAI_AGAIN: return "the name server did not answer";
    default: break;
  }
  // Any other negative value is a getaddrinfo code.
  if (reason < 0) return gai_strerror(reason);
  char text[256] = "";
  // The GNU strerror_r: it returns the text, in `text` or a static string.
  return strerror_r(reason, text, sizeof text);
}
