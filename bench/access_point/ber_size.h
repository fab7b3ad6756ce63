// Encoded sizes of SNMP messages, computed before a response is built, so
// that the access point can decide to truncate a GETBULK answer or answer
// tooBig without encoding anything twice.
//
// Every size follows the Basic Encoding Rules as the SNMP library writes
// them: definite lengths in their shortest form, integers in the fewest
// two's-complement octets, unsigned values with a leading zero octet when
// their top bit is set. The responder checks each size against the datagram
// that actually leaves (see main.cc), so a drift between this arithmetic and
// the library shows up as a counted mismatch rather than as a wrong limit.
#ifndef QUORVANE_BENCH_ACCESS_POINT_BER_SIZE_H_
#define QUORVANE_BENCH_ACCESS_POINT_BER_SIZE_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>

namespace ap {

// Octets of a tag, a length and `content` octets of content.
size_t tlv_size(size_t content);

// Content octets of an INTEGER, of an unsigned (Counter32, Gauge32,
// TimeTicks) and of a Counter64 value.
size_t integer_content(long value);
size_t unsigned_content(unsigned long value);
size_t counter64_content(uint64_t value);

// Content octets of an OBJECT IDENTIFIER (X.690 8.19: the first two arcs
// share one sub-identifier, each written in base 128).
size_t object_id_content(const oid* ids, size_t length);

// Octets of one variable binding: SEQUENCE { name, value }. `value` is the
// value in the form the library's variables keep it (a long for INTEGER and
// the unsigned types, an oid array, a struct counter64, octets).
size_t varbind_size(const oid* name, size_t name_length, u_char type, const void* value,
                    size_t value_length);

// What a response message adds around its variable bindings, fixed by the
// request it answers: version, community or the version 3 header and
// security parameters, and the request id.
class Envelope {
 public:
  // What the local engine writes into a version 3 response's header.
  struct LocalEngine {
    unsigned long boots = 0;
    unsigned long time = 0;
    size_t max_size = 0;       // msgMaxSize: what this engine receives
    size_t privacy_block = 1;  // AES (CFB) keeps the length; DES (CBC) pads to 8
  };

  // `request` is the parsed request; `engine` matters for version 3 only.
  Envelope(const netsnmp_pdu& request, const LocalEngine& engine);

  // Octets of the whole response datagram whose variable bindings together
  // take `bindings` octets, with the given error status and index.
  size_t message_size(size_t bindings, long error_status, long error_index) const;

 private:
  long version_;
  long request_id_;
  size_t community_length_ = 0;
  // Version 3 only.
  long message_id_ = 0;
  LocalEngine engine_;
  size_t engine_id_length_ = 0;
  size_t user_length_ = 0;
  size_t context_engine_id_length_ = 0, context_name_length_ = 0;
  int security_level_ = 0;
};

}  // namespace ap

#endif  // QUORVANE_BENCH_ACCESS_POINT_BER_SIZE_H_
