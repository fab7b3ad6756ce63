// SNMP answers as raw datagrams through a real session of the agent: the
// agent's own session code opens a Net-SNMP session (v2c, or v3) to a UDP
// socket on 127.0.0.1 that this target serves, runs its exchanges, and
// decodes whatever the library accepts of the answers.
//
// Input: the first byte chooses the session and the work; the rest is a
// series of datagrams, each a two-byte big-endian length and that many
// bytes. The n-th request the session sends is answered with the n-th
// datagram; where the datagram's structure parses, the request's
// request-id (and for v3 its msgID) are copied into it, so that the library
// takes it for the answer and the agent's decoding is reached.
//   bits 0-1 of the first byte: 0, 1 v2c; 2 v3 without authentication
//     (noAuthNoPriv); 3 v3 with SHA and AES, which only the library's
//     checks of an answer meet, since the fuzz bytes carry no valid digest
//   bit 2: set mode (the five SETs of the levels) instead of a collection
//     (status, client table walk, client details)
// A request past the last datagram gets no answer: its exchange times out
// after a few milliseconds, and no later exchange of that input is begun.
//
// QUORVANE_FUZZ_SNMP_PEER=<address:port> points the session at a real agent
// instead (with a time-out of a second): tests/fuzz/record-snmp-seeds uses
// it to record real answers as seed inputs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/records.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"
#include "agent/snmp/tx_levels.h"

namespace {

// ---- A little BER, enough to find the identifiers in a message ----

struct Tlv {
  size_t start;    // of the tag
  size_t content;  // of the content
  size_t end;      // one past the content
  uint8_t tag;
};

// The element at the start of bytes, or nothing when it does not parse
// (multi-byte tags and indefinite lengths are not followed).
std::optional<Tlv> read_tlv(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  Tlv tlv{at, at + 2, 0, byte(at)};
  if ((tlv.tag & 0x1F) == 0x1F) return std::nullopt;
  size_t length = byte(at + 1);
  if (length & 0x80) {
    size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || at + 2 + octets > bytes.size()) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | byte(at + 2 + i);
    tlv.content += octets;
  }
  if (length > bytes.size() - tlv.content) return std::nullopt;
  tlv.end = tlv.content + length;
  return tlv;
}

bool constructed(const Tlv& tlv) { return (tlv.tag & 0x20) != 0; }

// The index-th element inside a constructed one.
std::optional<Tlv> child(std::string_view bytes, const Tlv& parent, size_t index) {
  if (!constructed(parent)) return std::nullopt;
  size_t at = parent.content;
  for (;;) {
    std::optional<Tlv> next = read_tlv(bytes.substr(0, parent.end), at);
    if (!next) return std::nullopt;
    if (index-- == 0) return next;
    at = next->end;
  }
}

std::optional<Tlv> at_path(std::string_view bytes, const std::vector<size_t>& path) {
  std::optional<Tlv> node = read_tlv(bytes, 0);
  for (size_t index : path) {
    if (!node) break;
    node = child(bytes, *node, index);
  }
  return node;
}

std::string encode_length(size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string octets;
  for (; length != 0; length >>= 8) octets.insert(octets.begin(), static_cast<char>(length & 0xFF));
  return static_cast<char>(0x80 | octets.size()) + octets;
}

// bytes with the element at path replaced by element, every enclosing
// length re-encoded; bytes unchanged when the path does not parse.
std::string replace_at(std::string_view bytes, const std::vector<size_t>& path,
                       std::string_view element) {
  std::vector<Tlv> chain;
  std::optional<Tlv> node = read_tlv(bytes, 0);
  for (size_t depth = 0; node; ++depth) {
    chain.push_back(*node);
    if (depth == path.size()) break;
    node = child(bytes, *node, path[depth]);
  }
  if (!node) return std::string(bytes);
  std::string inner(element);
  for (size_t i = chain.size() - 1; i-- > 0;) {
    const Tlv& parent = chain[i];
    const Tlv& replaced = chain[i + 1];
    std::string content =
        std::string(bytes.substr(parent.content, replaced.start - parent.content)) + inner +
        std::string(bytes.substr(replaced.end, parent.end - replaced.end));
    inner = static_cast<char>(parent.tag) + encode_length(content.size()) + content;
  }
  return inner + std::string(bytes.substr(chain.front().end));
}

// Where the identifiers lie: v1/v2c message.pdu.request-id; v3
// message.header.msgID and message.scopedPDU.pdu.request-id.
const std::vector<std::vector<size_t>> kIdentifierPaths = {{2, 0}, {1, 0}, {3, 2, 0}};
constexpr uint8_t kInteger = 0x02;

std::string answer_to(std::string_view request, std::string answer) {
  for (const auto& path : kIdentifierPaths) {
    std::optional<Tlv> asked = at_path(request, path);
    std::optional<Tlv> given = at_path(answer, path);
    if (!asked || !given || asked->tag != kInteger || given->tag != kInteger) continue;
    answer = replace_at(answer, path, request.substr(asked->start, asked->end - asked->start));
  }
  return answer;
}

// ---- The access point: a UDP socket served by a thread ----

class Responder {
 public:
  Responder() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  // The answers for the next input; requests still queued from the last
  // one are dropped first.
  void set_answers(std::vector<std::string> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    char discard[65536];
    while (recv(fd_, discard, sizeof discard, MSG_DONTWAIT) >= 0) {
    }
    answers_ = std::move(answers);
    next_ = 0;
  }

  bool exhausted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ >= answers_.size();
  }

 private:
  void serve() {
    for (;;) {
      pollfd ready = {fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      char request[65536];
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      ssize_t n = recvfrom(fd_, request, sizeof request, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0 || next_ >= answers_.size()) continue;
      std::string answer =
          answer_to(std::string_view(request, static_cast<size_t>(n)), answers_[next_++]);
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

std::vector<std::string> split_datagrams(const uint8_t* data, size_t size) {
  std::vector<std::string> datagrams;
  for (size_t at = 0; at + 2 <= size;) {
    size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    length = std::min(length, size - at);
    datagrams.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return datagrams;
}

void fill_credentials(ap_entry* ap, uint8_t version, const std::string& peer) {
  ap->apipaddress = peer;
  ap->snmpversion = version < 2 ? 1 : 3;
  ap->snmpcommunity = "public";
  ap->snmpv3username = version == 2 ? "fuzz" : "monitor";
  ap->snmpv3securitylevel = version == 2 ? 1 : 3;
  ap->snmpv3authprot = 2;  // SHA
  ap->snmpv3authpassphrase = "auth pass phrase";
  ap->snmpv3privprot = 2;  // AES
  ap->snmpv3privpassphrase = "priv pass phrase";
  ap->radio1clienttxlevel = 1;
  ap->radio2clienttxlevel = 3;
  ap->radio1ofdmtxlevel = 2;
  ap->radio1ccktxlevel = 1;
  ap->radio2txlevel = 2;
}

Responder* responder = nullptr;
std::string peer;

}  // namespace

// The agent's call of snmp_open comes here (the target links with
// --wrap=snmp_open): every session it opens gets no retries and a time-out
// of a few milliseconds, long enough for an answer over loopback. The
// library's own settings cannot go below a second, and a v3 session already
// waits for its engine identifier inside snmp_open.
extern "C" netsnmp_session* __real_snmp_open(netsnmp_session* session);
extern "C" netsnmp_session* __wrap_snmp_open(netsnmp_session* session) {
  session->retries = 0;
  session->timeout = responder != nullptr ? 5000 : 1000000;  // microseconds
  return __real_snmp_open(session);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_snmp("snmpapp");
  const char* recording = std::getenv("QUORVANE_FUZZ_SNMP_PEER");
  if (recording != nullptr) {
    peer = recording;
  } else {
    responder = new Responder();
    peer = "127.0.0.1:" + std::to_string(responder->port());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t version = data[0] & 3;
  const bool set_mode = (data[0] & 4) != 0;
  if (responder != nullptr) responder->set_answers(split_datagrams(data + 1, size - 1));
  auto more = [] { return responder == nullptr || !responder->exhausted(); };

  if (set_mode) {
    new_ap_entry();
    fill_credentials(ap_list.get(), version, peer);
    set_tx_levels();
    free_ap_list();
    return 0;
  }

  ap_entry ap;
  fill_credentials(&ap, version, peer);
  netsnmp_session* session = open_ap_session(&ap);
  if (session == nullptr) return 0;
  // The collection's order; each step only while answers are left.
  if (more() && get_ap_status(&ap, session) && more()) {
    walk_client_table(&ap, session);
    if (more()) get_client_details(&ap, session);
  }
  close_ap_session(session);
  free_node_list();
  node_count = 0;
  return 0;
}
