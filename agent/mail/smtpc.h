// smtpc: a small client that sends one plain-text mail message through an
// SMTP server over one TCP connection.
//
// Calling order for one message:
//   smtpc_session_new, smtpc_set_sender_subject, smtpc_add_address (each
//   recipient), smtpc_open, smtpc_send_envelope, smtpc_send_headers,
//   [smtpc_send_text,] smtpc_send_body (once or more), smtpc_end_message,
//   smtpc_send_quit, smtpc_session_free.
//
// Every operation but smtpc_session_new takes the session last and, but for
// smtpc_error_text, returns an error code (0 = success, kSmtpc* below). A
// failure's code is also left in `error`; a success leaves `error` as it was,
// except smtpc_send_quit, which clears it. An operation called in a stage it
// does not accept returns 1028 without touching the network. A null session
// gives 1026.
//
// Texts passed in end at their first zero byte. Not thread-safe: one thread
// drives a session from creation to release; operations block on the network,
// but never longer than the session's `timeout` per connect (with the name
// lookup before it), send or reply, nor past its `deadline_ms`. A name
// lookup runs on a short-lived thread of its own, the library's only one.
#ifndef QUORVANE_AGENT_MAIL_SMTPC_H_
#define QUORVANE_AGENT_MAIL_SMTPC_H_

#include <glib.h>

#include <cstdint>
#include <string>

// Error codes. 1024 and 1025 are the results of the internal receive and
// send steps; operations report those failures as 4 and 7.
enum : int32_t {
  kSmtpcOk = 0,
  kSmtpcNoSocket = 1,
  kSmtpcUnknownServer = 2,
  kSmtpcConnectFailed = 3,
  kSmtpcReceiveFailed = 4,
  kSmtpcNotGreeted = 5,
  kSmtpcNoHostname = 6,
  kSmtpcSendFailed = 7,
  kSmtpcSenderRejected = 8,
  kSmtpcMailRejected = 9,
  kSmtpcDataRejected = 10,
  kSmtpcReceiveStepFailed = 1024,
  kSmtpcSendStepFailed = 1025,
  kSmtpcBadArguments = 1026,
  kSmtpcRecipientRejected = 1027,
  kSmtpcBadStage = 1028,
  kSmtpcQuitRejected = 1029,
  kSmtpcUndefinedError = 10000,  // smtpc_error_code for any other value
};

// Protocol stages.
enum : int32_t {
  kSmtpcStageIdle = 0,         // created, or closed after QUIT
  kSmtpcStageOpening = 1,      // socket being created; also after a failed text send
  kSmtpcStageConnected = 2,    // greeting due; also after a failed receive or command send
  kSmtpcStageGreeted = 3,      // EHLO or HELO accepted
  kSmtpcStageMailFrom = 16,    // MAIL FROM sent
  kSmtpcStageRecipients = 17,  // sender accepted, recipients sent
  kSmtpcStageText = 18,        // DATA accepted, caller's text being sent
  kSmtpcStageHeaders = 19,     // DATA accepted, header lines sent or due
  kSmtpcStageBody = 21,        // body being sent
  kSmtpcStageEnded = 128,      // end of data sent
  kSmtpcStageQuit = 256,       // QUIT sent
};

// Recipient kinds.
enum : int { kSmtpcTo = 0, kSmtpcCc = 1, kSmtpcBcc = 2 };

// Server extensions seen in the reply to EHLO (recorded, never used).
enum : uint32_t {
  kSmtpcStartTls = 1,
  kSmtpc8BitMime = 2,
  kSmtpcAuth = 4,
  kSmtpcPipelining = 8,
  kSmtpcSize = 16,
  kSmtpcDsn = 32,
  kSmtpcEtrn = 64,
  kSmtpcEnhancedStatusCodes = 128,
};

// Defaults of the two settings at the end of the record. The time-out may be
// overridden for every new session by the environment variable
// QUORVANE_SMTP_TIMEOUT (whole seconds, 0 = wait as long as the network does).
inline constexpr int32_t kSmtpcDefaultTimeout = 30;
inline constexpr int32_t kSmtpcDefaultEndPause = 2;

// One connection and message. The session owns everything it points to: the
// three GStrings, the lists and every text in them (g_strdup'ed gchar*).
// The fields from `capabilities` to `body_bytes` are the library's state,
// for the caller to read.
struct smtpc_session {
  uint32_t capabilities;  // kSmtpc* extension bits; only ever added
  int socket;             // the connected socket; 0 = no connection
  GString* sender;        // MAIL FROM and the From line
  GList* to;              // recipients by kind, in the order added
  GList* cc;
  GList* bcc;
  uint32_t to_rejected;  // recipients whose RCPT TO was refused, per kind
  uint32_t cc_rejected;
  uint32_t bcc_rejected;
  GList* to_replies;  // the whole raw reply to each RCPT TO, per kind,
  GList* cc_replies;  // in sending order; accumulate over reopenings
  GList* bcc_replies;
  GString* subject;
  GString* reply_text;     // the text after the code of the last reply
  int32_t reply_code;      // the code of the last reply
  int32_t error;           // the last error code
  int32_t stage;           // kSmtpcStage*
  uint32_t command_count;  // command sends and replies received
  uint32_t command_bytes;
  uint32_t text_count;  // header lines, text pieces, the blank line, QUIT
  uint32_t text_bytes;
  uint32_t body_bytes;  // body pieces and the end-of-data sequence

  // Settings, in whole seconds; the caller may change them at any time.
  int32_t timeout;    // limit for a connect, a send and a whole reply; 0 = none
  int32_t end_pause;  // pause between the end of data and its reply

  // Whether the next byte of the message starts a line; drives dot-stuffing.
  bool at_line_start;
  // Whether the last byte of message data sent was a carriage return, so that
  // a CRLF split between two pieces is not taken for a bare line feed.
  bool after_cr;

  // Bytes the connection delivered after the last whole reply: the start of
  // the next one, which a pipelining server may send in the same piece.
  // Emptied when the connection closes.
  GString* unread;

  // An end for every wait of the session, whatever the number of steps: a
  // time of std::chrono::steady_clock in milliseconds since its epoch;
  // 0 = none. A connect, send or reply still waiting then fails as on its
  // time-out. The caller may set it at any time.
  int64_t deadline_ms;

  // Why the last smtpc_open could not connect (its errors 1 to 3), as the
  // system said it: an errno value (ECONNREFUSED, EHOSTUNREACH, ...;
  // ETIMEDOUT when the time-out or the deadline ended the lookup or the
  // connect), or, for a lookup that found no address, getaddrinfo's code
  // (EAI_NONAME, EAI_AGAIN, ...; all negative). 0 when it connected, or
  // failed only later. smtpc_system_error_text says it in words.
  int32_t system_error;
};

// A new, unconnected session (stage 0, no error), or nullptr when memory is
// exhausted.
smtpc_session* smtpc_session_new();

// Replaces sender and subject. Both must be non-empty and free of CR and LF
// (which would add commands or header lines), else 1026 and nothing changes.
int smtpc_set_sender_subject(const char* sender, const char* subject, smtpc_session* session);

// Appends a copy of the address to the list of its kind (kSmtpcTo, Cc, Bcc).
// A kind out of range, an empty address or one holding CR or LF gives 1026.
int smtpc_add_address(int kind, const char* address, smtpc_session* session);

// Connects to server (a name or dotted IPv4 address; the first IPv4 address
// of its lookup is used) on port, or 25 when port is 0; reads the greeting,
// says EHLO, or HELO when EHLO is refused, and records the capabilities.
// A connection still open is closed first. A missing server or a port
// outside 0 to 65535 gives 1026. Any stage.
int smtpc_open(const char* server, int port, smtpc_session* session);

// Sends command unchanged (the caller includes the line end) and reads one
// reply into reply_code and reply_text without judging it. Stages 3 to 17.
int smtpc_send_command(const char* command, smtpc_session* session);

// MAIL FROM, then RCPT TO for the To, CC and BCC recipients in that order.
// Needs sender, subject and a To recipient (else 1026). Refused recipients
// don't stop it: the result is 0, `error` 1027, and the rejected counts and
// reply copies tell which. Stages 3 to 17.
int smtpc_send_envelope(smtpc_session* session);

// DATA when still due, then the From, Subject, Date, To and (if any) CC
// header lines; BCC recipients appear in none. Stages 17 and 18.
int smtpc_send_headers(smtpc_session* session);

// DATA when still due, then text as one piece (dot-stuffed). After the
// headers it may add header lines; in stage 17 it begins a message the
// caller writes whole, which smtpc_end_message then finishes. Stages 17-19.
int smtpc_send_text(const char* text, smtpc_session* session);

// On the first call the blank line that ends the headers, then text as one
// piece. A line that begins with "." gets a second one, so the body can never
// end the message early; nothing else is changed. Stages 19 to 21.
int smtpc_send_body(const char* text, smtpc_session* session);

// The end-of-data sequence, the pause of `end_pause` seconds and the final
// reply (above 299: 9, connection closed). Stage 18 or 21 and above.
int smtpc_end_message(smtpc_session* session);

// QUIT and its reply (above 299: 1029, else 0, also into `error`); closes the
// connection and returns to stage 0. Any stage.
int smtpc_send_quit(smtpc_session* session);

// Closes the connection if there is one; 0. The stage stays.
int smtpc_drop_connection(smtpc_session* session);

// Closes the connection if there is one and releases the session; 0.
int smtpc_session_free(smtpc_session* session);

// The fixed English text of `error`. For an undefined value it writes
// "Undefined error code: <value>" to standard output and returns
// "Undefined error".
const char* smtpc_error_text(smtpc_session* session);

// `error` when it is a defined code, else 10000.
int smtpc_error_code(smtpc_session* session);

// Why the connection could not be made, in a few words for a person
// ("connection refused", "the name does not resolve", "no answer within the
// time-out" ...), from `system_error`; "" when it holds none. The fixed
// texts of smtpc_error_text say only which step failed.
std::string smtpc_system_error_text(const smtpc_session* session);

#endif  // QUORVANE_AGENT_MAIL_SMTPC_H_
