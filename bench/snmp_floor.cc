// The SNMP floor under a collection cycle, for scripts/bench-cycle: what a
// cycle must ask of its access points, in the fewest round trips that
// answers of at most the access points' message size allow, all access
// points at once.
//
//   bench-snmp-floor PEER...
//
// A PEER is "v2c@127.0.0.1:PORT" (community QUORVANE_AP_COMMUNITY) or
// "v3@127.0.0.1:PORT" (user QUORVANE_AP_V3_USER, HMAC-SHA and AES with the
// pass phrases QUORVANE_AP_AUTH_PHRASE and QUORVANE_AP_PRIV_PHRASE, as the
// benchmark's version 3 access point). For each peer, on a thread of its
// own: the session (with the version 3 keys and discovery), one GET of the
// status objects, the stored columns of the client statistics table and
// the two details columns by GETBULK, each answer as full as the peer lets
// it be. Prints one line:
//   SECONDS s: R requests, C cells
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The thirteen objects of the status query.
const char* const kStatusObjects[] = {
    ".1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1", ".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1",
    ".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2", ".1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.1",
    ".1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.2",   ".1.3.6.1.4.1.9.9.25.1.1.1.2.5",
    ".1.3.6.1.2.1.47.1.2.1.1.2.1",          ".1.3.6.1.2.1.2.2.1.6.1",
    ".1.3.6.1.2.1.2.2.1.6.2",               ".1.3.6.1.2.1.2.2.1.6.3",
    ".1.2.840.10036.4.3.1.10.1",            ".1.2.840.10036.4.3.1.10.2",
    ".1.3.6.1.2.1.1.3.0"};
constexpr char kStatistics[] = ".1.3.6.1.4.1.9.9.273.1.3.1.1";
constexpr char kDetails[] = ".1.3.6.1.4.1.9.9.273.1.2.1.1";
// The columns a cycle stores: data rate, uptime, RSSI, SNR and the three
// error counters of the statistics table; name and address of the details.
constexpr oid kStoredStatistics[] = {1, 2, 3, 4, 10, 11, 12};
constexpr oid kStoredDetails[] = {13, 16};
// More than any answer holds: the peer cuts each answer to its size.
constexpr long kAskForAll = 10000;

std::vector<oid> parse(const std::string& text) {
  oid ids[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (read_objid(text.c_str(), ids, &length) == 0) {
    std::fprintf(stderr, "bench-snmp-floor: bad object identifier %s\n", text.c_str());
    std::exit(2);
  }
  return std::vector<oid>(ids, ids + length);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Tally {
  long requests = 0, cells = 0;
  bool failed = false;
};

class Peer {
 public:
  explicit Peer(const std::string& address) : address_(address) {}

  // Everything a cycle asks of this peer; false after printing why not.
  bool run(Tally* tally) {
    void* session = open();
    if (session == nullptr) return false;
    bool ok = status(session, tally) && columns(session, kStatistics, kStoredStatistics,
                                                std::size(kStoredStatistics), tally) &&
              columns(session, kDetails, kStoredDetails, std::size(kStoredDetails), tally);
    snmp_sess_close(session);
    return ok;
  }

 private:
  void* open() {
    size_t at = address_.find('@');
    std::string version = address_.substr(0, at), peer = address_.substr(at + 1);
    std::string community = environment("QUORVANE_AP_COMMUNITY");
    std::string user = environment("QUORVANE_AP_V3_USER");
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.peername = &peer[0];
    settings.timeout = 5000000;
    settings.retries = 0;
    if (version == "v2c") {
      settings.version = SNMP_VERSION_2c;
      settings.community = reinterpret_cast<u_char*>(&community[0]);
      settings.community_len = community.size();
    } else if (version == "v3") {
      std::string auth = environment("QUORVANE_AP_AUTH_PHRASE");
      std::string priv = environment("QUORVANE_AP_PRIV_PHRASE");
      settings.version = SNMP_VERSION_3;
      settings.securityName = &user[0];
      settings.securityNameLen = user.size();
      settings.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
      settings.securityAuthProto = usmHMACSHA1AuthProtocol;
      settings.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
      settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
      settings.securityPrivProto = usmAESPrivProtocol;
      settings.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
      settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
      if (generate_Ku(settings.securityAuthProto, settings.securityAuthProtoLen,
                      reinterpret_cast<const u_char*>(auth.c_str()), auth.size(),
                      settings.securityAuthKey, &settings.securityAuthKeyLen) != SNMPERR_SUCCESS ||
          generate_Ku(settings.securityAuthProto, settings.securityAuthProtoLen,
                      reinterpret_cast<const u_char*>(priv.c_str()), priv.size(),
                      settings.securityPrivKey, &settings.securityPrivKeyLen) != SNMPERR_SUCCESS) {
        std::fprintf(stderr, "bench-snmp-floor: no keys for %s\n", address_.c_str());
        return nullptr;
      }
    } else {
      std::fprintf(stderr, "bench-snmp-floor: %s is not v2c@ADDRESS or v3@ADDRESS\n",
                   address_.c_str());
      return nullptr;
    }
    // Opening touches the library's shared lists (users, engine times).
    static std::mutex opening;
    std::lock_guard<std::mutex> lock(opening);
    void* session = snmp_sess_open(&settings);
    if (session == nullptr) std::fprintf(stderr, "bench-snmp-floor: cannot open %s\n", peer.c_str());
    return session;
  }

  netsnmp_pdu* ask(void* session, netsnmp_pdu* request, Tally* tally) {
    netsnmp_pdu* response = nullptr;
    ++tally->requests;
    int status = snmp_sess_synch_response(session, request, &response);
    if (status != STAT_SUCCESS || response->errstat != SNMP_ERR_NOERROR) {
      std::fprintf(stderr, "bench-snmp-floor: %s did not answer (status %d)\n", address_.c_str(),
                   status);
      if (response) snmp_free_pdu(response);
      return nullptr;
    }
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) ++tally->cells;
    return response;
  }

  bool status(void* session, Tally* tally) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    for (const char* text : kStatusObjects) {
      std::vector<oid> name = parse(text);
      snmp_add_null_var(request, name.data(), name.size());
    }
    netsnmp_pdu* response = ask(session, request, tally);
    if (response == nullptr) return false;
    snmp_free_pdu(response);
    return true;
  }

  // Walks the given columns of a table side by side, one repeater each; a
  // column that has left the table drops out of later requests.
  bool columns(void* session, const char* table, const oid* wanted, size_t count, Tally* tally) {
    std::vector<oid> entry = parse(table);
    struct Column {
      std::vector<oid> prefix, last;
    };
    std::vector<Column> walking;
    for (size_t i = 0; i < count; ++i) {
      std::vector<oid> prefix = entry;
      prefix.push_back(wanted[i]);
      walking.push_back({prefix, prefix});
    }
    for (int requests = 0; !walking.empty(); ++requests) {
      if (requests > 1000000) return false;
      netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETBULK);
      request->non_repeaters = 0;
      request->max_repetitions = kAskForAll;
      for (const Column& c : walking) snmp_add_null_var(request, c.last.data(), c.last.size());
      netsnmp_pdu* response = ask(session, request, tally);
      if (response == nullptr) return false;
      // The answer holds whole repetitions of the repeaters in request
      // order, the last one possibly cut short.
      std::vector<bool> left(walking.size(), false);
      size_t position = 0;
      bool any = false;
      for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable, ++position) {
        Column& c = walking[position % walking.size()];
        if (left[position % walking.size()]) continue;
        if (v->type == SNMP_ENDOFMIBVIEW ||
            snmp_oidtree_compare(c.prefix.data(), c.prefix.size(), v->name, v->name_length) != 0) {
          left[position % walking.size()] = true;
          continue;
        }
        c.last.assign(v->name, v->name + v->name_length);
        any = true;
      }
      snmp_free_pdu(response);
      std::vector<Column> still;
      for (size_t i = 0; i < walking.size(); ++i) {
        if (!left[i]) still.push_back(walking[i]);
      }
      walking.swap(still);
      if (!any && !walking.empty()) return false;  // no progress: give up
    }
    return true;
  }

  std::string address_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s v2c@ADDRESS|v3@ADDRESS...\n", argv[0]);
    return 2;
  }
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  init_snmp("quorvane-snmp-floor");

  std::vector<Peer> peers;
  for (int i = 1; i < argc; ++i) peers.emplace_back(argv[i]);
  std::vector<Tally> tallies(peers.size());
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < peers.size(); ++i) {
    threads.emplace_back([&, i] { tallies[i].failed = !peers[i].run(&tallies[i]); });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Tally total;
  for (const Tally& t : tallies) {
    total.requests += t.requests;
    total.cells += t.cells;
    total.failed = total.failed || t.failed;
  }
  std::printf("%.3f s: %ld requests, %ld cells\n", seconds, total.requests, total.cells);
  return total.failed ? 1 : 0;
}
