// A simulated access point that answers at native speed, for the cycle
// benchmark and for tests that need a peer whose cost does not hide the
// agent's: it serves the cells of a data file from memory over SNMP v2c and
// v3 (USM), on 127.0.0.1 only, within a maximum message size.
//
//   bench-access-point --data FILE --port PORT [--max-message-size BYTES]
//                      [--bulk-over-limit cut|tooBig]
//                      [--v3-user NAME [--v3-auth MD5|SHA] [--v3-priv DES|AES]]
//                      [--request-log FILE]
//
// A GETBULK answer over the maximum is cut to fit, as RFC 3416 4.2.3 asks;
// with --bulk-over-limit tooBig it is refused, as some access points do.
// Secrets come from the environment, never from the command line (which
// every user of the host can read): QUORVANE_AP_COMMUNITY, the version 2c
// community (v2c is served only when it is set); QUORVANE_AP_AUTH_PHRASE and
// QUORVANE_AP_PRIV_PHRASE, the pass phrases of the version 3 user. A version
// 3 request is answered only at the user's full security level.
//
// Prints "listening on 127.0.0.1:PORT" once it answers, and a line of
// counters on SIGUSR1 and when it ends (SIGTERM or SIGINT):
//   answers A cells C tooBig T truncated B dropped D largest L limit M
//   mismatches X cpu S
// where mismatches counts datagrams whose size differed from the size the
// answer was reckoned at (zero unless the size arithmetic is wrong), and cpu
// is the user and system seconds spent since it began listening (loading
// the data file is not part of serving).
//
// --request-log appends a line per request it answers, so that a soak can
// count the polls it served against the readings stored:
//   <seconds since the epoch, to the microsecond> <sender> <GET|GETNEXT|GETBULK|SET>
// where the sender is the address and port the request came from: one
// session of the poller, which keeps its port for the whole poll.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/access_point/ber_size.h"
#include "bench/access_point/cells.h"
#include "bench/access_point/responder.h"

namespace {

constexpr size_t kDefaultMaxMessageSize = 1472;  // a 1,500-byte link less IP and UDP headers
constexpr size_t kLargestUdpPayload = 65507;
constexpr char kApplication[] = "quorvane-access-point";

struct Options {
  std::string data;
  int port = 0;
  size_t max_message_size = kDefaultMaxMessageSize;
  std::string v3_user, v3_auth = "SHA", v3_priv = "AES";
  bool refuse_bulk_over_limit = false;
  std::string request_log;
};

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    char* end = nullptr;
    if (name == "--data") {
      o->data = value;
    } else if (name == "--port") {
      long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return false;
      o->port = static_cast<int>(port);
    } else if (name == "--max-message-size") {
      // RFC 3417 / 3412: 484 octets is the least an SNMP engine accepts.
      unsigned long size = std::strtoul(value.c_str(), &end, 10);
      if (*end != '\0' || size < 484 || size > kLargestUdpPayload) return false;
      o->max_message_size = size;
    } else if (name == "--bulk-over-limit") {
      // What a GETBULK answer over the limit becomes: cut to fit, or tooBig.
      if (value != "cut" && value != "tooBig") return false;
      o->refuse_bulk_over_limit = value == "tooBig";
    } else if (name == "--v3-user") {
      o->v3_user = value;
    } else if (name == "--v3-auth") {
      o->v3_auth = value;
    } else if (name == "--v3-priv") {
      o->v3_priv = value;
    } else if (name == "--request-log") {
      o->request_log = value;
    } else {
      return false;
    }
  }
  if (argc % 2 != 1 || o->data.empty() || o->port == 0) return false;
  if (o->v3_auth != "MD5" && o->v3_auth != "SHA" && o->v3_auth != "none") return false;
  if (o->v3_priv != "DES" && o->v3_priv != "AES" && o->v3_priv != "none") return false;
  if (o->v3_auth == "none" && o->v3_priv != "none") return false;
  return true;
}

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t counters_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }
extern "C" void on_counters(int) { counters_requested = 1; }

struct Server {
  ap::Cells cells;
  ap::Responder responder{&cells};
  std::string community;  // empty: version 2c not served
  int v3_level = 0;       // 0: version 3 not served
  size_t privacy_block = 1;
  size_t max_message_size = kDefaultMaxMessageSize;

  // The datagram size the answer being sent was reckoned at (0 for what
  // the library sends on its own, such as version 3 discovery reports).
  size_t expected_size = 0;
  size_t largest = 0;
  unsigned long mismatches = 0;
  unsigned long refused = 0;  // wrong community or security level
  netsnmp_transport* transport = nullptr;
  FILE* request_log = nullptr;  // null: not kept
};

Server* server = nullptr;
int (*library_send)(netsnmp_transport*, const void*, int, void**, int*) = nullptr;

// Every datagram leaves through here: the place to compare the reckoned
// size with the real one.
int checked_send(netsnmp_transport* transport, const void* buffer, int length, void** opaque,
                 int* opaque_length) {
  if (server->expected_size != 0) {
    size_t sent = static_cast<size_t>(length);
    server->largest = std::max(server->largest, sent);
    if (sent != server->expected_size) {
      if (server->mismatches < 10) {
        std::fprintf(stderr, "answer of %zu bytes reckoned at %zu\n", sent, server->expected_size);
      }
      ++server->mismatches;
    }
  }
  return library_send(transport, buffer, length, opaque, opaque_length);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpu_at_listening = 0;

void print_counters() {
  const ap::Counters& c = server->responder.counters();
  double cpu = cpu_seconds() - cpu_at_listening;
  std::printf(
      "answers %lu cells %lu tooBig %lu truncated %lu dropped %lu refused %lu largest %zu "
      "limit %zu mismatches %lu cpu %.3f\n",
      c.answers, c.cells, c.too_big, c.truncated, c.dropped, server->refused, server->largest,
      server->max_message_size, server->mismatches, cpu);
  std::fflush(stdout);
}

const char* command_name(int command) {
  switch (command) {
    case SNMP_MSG_GET: return "GET";
    case SNMP_MSG_GETNEXT: return "GETNEXT";
    case SNMP_MSG_GETBULK: return "GETBULK";
    default: return "SET";
  }
}

// One line per answered request, written at once: the log is read while
// the access point serves, and a killed one keeps what it wrote.
void log_request(const netsnmp_pdu& request) {
  if (server->request_log == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char* sender = server->transport->f_fmtaddr(server->transport, request.transport_data,
                                              request.transport_data_length);
  std::fprintf(server->request_log, "%lld.%06ld %s %s\n", static_cast<long long>(now.tv_sec),
               now.tv_nsec / 1000, sender != nullptr ? sender : "?", command_name(request.command));
  std::fflush(server->request_log);
  free(sender);
}

bool is_request(int command) {
  return command == SNMP_MSG_GET || command == SNMP_MSG_GETNEXT || command == SNMP_MSG_GETBULK ||
         command == SNMP_MSG_SET;
}

// Whether the request may be answered: the community of version 2c, the
// user's full security level for version 3 (the library has checked the
// user, its keys and the time window before this point).
bool admitted(const netsnmp_pdu& request) {
  if (request.version == SNMP_VERSION_2c) {
    return !server->community.empty() && request.community != nullptr &&
           request.community_len == server->community.size() &&
           std::memcmp(request.community, server->community.data(), request.community_len) == 0;
  }
  return request.version == SNMP_VERSION_3 && server->v3_level != 0 &&
         request.securityModel == SNMP_SEC_MODEL_USM && request.securityLevel == server->v3_level;
}

int on_message(int operation, netsnmp_session* session, int, netsnmp_pdu* request, void*) {
  if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || !is_request(request->command)) return 1;
  if (!admitted(*request)) {
    // Silently, as agents drop a wrong community (RFC 3584 5.2.1 counts it).
    ++server->refused;
    return 1;
  }
  log_request(*request);
  ap::Envelope::LocalEngine engine;
  engine.boots = snmpv3_local_snmpEngineBoots();
  engine.time = snmpv3_local_snmpEngineTime();
  engine.max_size = session->rcvMsgMaxSize;
  engine.privacy_block = server->privacy_block;
  ap::Envelope envelope(*request, engine);
  // The originator's own limit counts as well (RFC 3412 7.1 msgMaxSize);
  // version 2c carries none.
  size_t limit = server->max_message_size;
  if (request->version == SNMP_VERSION_3 && request->msgMaxSize > 0) {
    limit = std::min(limit, static_cast<size_t>(request->msgMaxSize));
  }

  // The clone keeps the header, the security state and the sender's address.
  netsnmp_pdu* response = snmp_clone_pdu(request);
  if (response == nullptr) return 1;
  snmp_free_varbind(response->variables);
  response->variables = nullptr;
  response->command = SNMP_MSG_RESPONSE;
  response->errstat = response->errindex = 0;
  size_t size = server->responder.answer(*request, envelope, limit, response);
  server->expected_size = size;
  if (size == 0 || snmp_send(session, response) == 0) snmp_free_pdu(response);
  server->expected_size = 0;
  return 1;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Registers the version 3 user with keys localised to this engine.
bool create_user(const Options& o) {
  std::string auth = environment("QUORVANE_AP_AUTH_PHRASE");
  std::string priv = environment("QUORVANE_AP_PRIV_PHRASE");
  if (o.v3_auth != "none" && auth.size() < 8) {
    std::fprintf(stderr, "QUORVANE_AP_AUTH_PHRASE: at least 8 characters needed\n");
    return false;
  }
  if (o.v3_priv != "none" && priv.size() < 8) {
    std::fprintf(stderr, "QUORVANE_AP_PRIV_PHRASE: at least 8 characters needed\n");
    return false;
  }
  const std::string* words[] = {&o.v3_user, &auth, &priv};
  for (const std::string* phrase : words) {
    if (phrase->find_first_of(" \t\n\"'") != std::string::npos) {
      std::fprintf(stderr, "the user name and pass phrases take no blanks or quotes\n");
      return false;
    }
  }
  std::string line = o.v3_user;
  if (o.v3_auth != "none") line += " " + o.v3_auth + " " + auth;
  if (o.v3_priv != "none") line += " " + o.v3_priv + " " + priv;
  usm_parse_create_usmUser("createUser", &line[0]);
  // The line held the pass phrases: gone before anything else runs.
  explicit_bzero(&line[0], line.size());
  explicit_bzero(&auth[0], auth.size());
  explicit_bzero(&priv[0], priv.size());

  u_char engine_id[SNMP_MAXBUF_SMALL];
  size_t engine_id_length = snmpv3_get_engineID(engine_id, sizeof engine_id);
  if (usm_get_user(engine_id, engine_id_length, o.v3_user.c_str()) == nullptr) {
    std::fprintf(stderr, "the version 3 user could not be created\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --data FILE --port PORT [--max-message-size BYTES]\n"
                 "       [--v3-user NAME [--v3-auth MD5|SHA|none] [--v3-priv DES|AES|none]]\n"
                 "       [--request-log FILE]\n",
                 argv[0]);
    return 2;
  }
  static Server state;
  server = &state;
  std::string error;
  if (!state.cells.load(options.data, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  state.community = environment("QUORVANE_AP_COMMUNITY");
  state.max_message_size = options.max_message_size;
  state.responder.refuse_bulk_over_limit(options.refuse_bulk_over_limit);

  // The library reads no configuration and keeps no state on disk: each
  // run is a fresh engine with the one user given here.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  // Nor does it read MIB modules: it never prints or parses names.
  setenv("MIBS", "", 1);
  setenv("MIBDIRS", "", 1);
  snmp_enable_stderrlog();
  init_snmp(kApplication);

  if (!options.v3_user.empty()) {
    if (!create_user(options)) return 1;
    state.v3_level = options.v3_auth == "none"   ? SNMP_SEC_LEVEL_NOAUTH
                     : options.v3_priv == "none" ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                 : SNMP_SEC_LEVEL_AUTHPRIV;
    state.privacy_block = options.v3_priv == "DES" ? 8 : 1;
  }
  if (state.community.empty() && state.v3_level == 0) {
    std::fprintf(stderr, "nothing to serve: set QUORVANE_AP_COMMUNITY or give --v3-user\n");
    return 2;
  }

  std::string address = "udp:127.0.0.1:" + std::to_string(options.port);
  netsnmp_transport* transport = netsnmp_transport_open_server(kApplication, address.c_str());
  if (transport == nullptr) {
    std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
    return 1;
  }
  state.transport = transport;
  if (!options.request_log.empty()) {
    state.request_log = std::fopen(options.request_log.c_str(), "a");
    if (state.request_log == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", options.request_log.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  library_send = transport->f_send;
  transport->f_send = checked_send;

  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_DEFAULT_VERSION;
  settings.isAuthoritative = SNMP_SESS_AUTHORITATIVE;
  settings.callback = on_message;
  // Requests of any size are read; answers are held to the limit above.
  settings.rcvMsgMaxSize = kLargestUdpPayload;
  settings.sndMsgMaxSize = kLargestUdpPayload;
  netsnmp_session* session = snmp_add(&settings, transport, nullptr, nullptr);
  if (session == nullptr) {
    snmp_sess_perror("snmp_add", &settings);
    return 1;
  }

  // The stop and counter signals are held except while waiting, so that
  // none arrives between the check and the wait.
  sigset_t handled, waiting;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &waiting);
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_counters;
  sigaction(SIGUSR1, &action, nullptr);

  cpu_at_listening = cpu_seconds();
  std::printf("listening on 127.0.0.1:%d\n", options.port);
  std::fflush(stdout);
  while (!stop_requested) {
    if (counters_requested) {
      counters_requested = 0;
      print_counters();
    }
    int fds = 0, block = 1;
    fd_set readable;
    FD_ZERO(&readable);
    timeval library_timeout{};
    snmp_select_info(&fds, &readable, &library_timeout, &block);
    // The library asks for a deadline only for its own retries; a second
    // bounds every wait all the same.
    timespec wait{1, 0};
    if (!block && library_timeout.tv_sec < 1) wait = {0, library_timeout.tv_usec * 1000};
    int ready = pselect(fds, &readable, nullptr, nullptr, &wait, &waiting);
    if (ready > 0) {
      snmp_read(&readable);
    } else if (ready == 0) {
      snmp_timeout();
    } else if (errno != EINTR) {
      std::perror("pselect");
      break;
    }
  }
  print_counters();
  snmp_close(session);
  snmp_shutdown(kApplication);
  return 0;
}
