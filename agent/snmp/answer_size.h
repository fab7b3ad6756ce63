// How large an access point's answer will be, in bytes of UDP payload, so
// that no request calls for an answer larger than the access point's
// maximum message size.
//
// Sizes are those of the BER encoding (X.690 8.1.3: a length below 128 takes
// one byte, a longer one a byte more per octet of the length). Where a size
// is not known before the answer (the message's identifiers), the largest
// the encoding allows is counted. A value's magnitude is not known either:
// the client walk counts each value at the largest its column has taken so
// far (value_size), and an answer a few bytes over is cut to fit by the
// access point (RFC 3416 4.2.3) or refused as tooBig and asked in halves.
#ifndef QUORVANE_AGENT_SNMP_ANSWER_SIZE_H_
#define QUORVANE_AGENT_SNMP_ANSWER_SIZE_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>

#include "agent/records.h"

// The maximum message size of an access point that has none set: the UDP
// payload of one 1,500-byte Ethernet frame (1,500 less 20 bytes of IPv4
// header and 8 of UDP header), so that no answer is fragmented.
inline constexpr int32_t kDefaultMaxMessageSize = 1472;
// Every SNMP engine accepts messages of this size (RFC 3417 3.1): nothing is
// ever lowered below it.
inline constexpr int32_t kSmallestMaxMessageSize = 484;

// Bytes of a whole TLV whose contents take `length` bytes.
size_t tlv_size(size_t length);

// Bytes of an object identifier's encoding, tag and length included.
size_t oid_size(const oid* ids, size_t length);
// Bytes that sub-identifiers take inside an identifier's contents when they
// do not start it (each on its own, in base 128).
size_t subidentifiers_size(const oid* ids, size_t length);

// Bytes of one variable binding (its SEQUENCE, the identifier and the value)
// whose identifier and value encodings take the given bytes each.
size_t varbind_size(size_t encoded_oid, size_t encoded_value);

// The most a value of this type can take, tag and length included, for the
// numeric types; for any other type the value as it stands.
size_t largest_value_size(const netsnmp_variable_list* var);
// The most a 32-bit numeric value takes (Counter32, Gauge32, TimeTicks).
inline constexpr size_t kLargest32BitValue = 2 + 5;
// What this value takes as the access point encoded it, tag and length
// included: numbers in their fewest octets (X.690 8.3.2), so that a
// column's cells are counted at the size they really take.
size_t value_size(const netsnmp_variable_list* var);

// The most an answer on this session takes besides its variable bindings:
// the message header (community, or the version 3 header, security
// parameters, scoped PDU and the padding of privacy) and the PDU's own
// fields around the variable list.
size_t answer_overhead(const netsnmp_session* session);

// The maximum message size in force for one access point during a turn:
// the record's setting (0 for none, then the default), lowered when the
// access point refuses a request with tooBig. The record keeps the lowered
// value and is marked, so that it is stored for the next cycles.
class AnswerBudget {
 public:
  AnswerBudget(ap_entry* ap, const netsnmp_session* session);

  int32_t limit() const { return limit_; }
  // Bytes left for variable bindings in one answer.
  size_t room() const;
  // Whether an answer whose bindings take `bindings` bytes stays within the
  // limit.
  bool fits(size_t bindings) const { return bindings <= room(); }
  // The access point refused a request whose answer takes `bindings` bytes
  // of bindings (at most, and at most room()): its limit lies below that
  // answer's size. The limit drops an eighth below it, so that a few
  // refusals reach an access point's limit without halving every answer for
  // good; never below kSmallestMaxMessageSize.
  void lower_after_too_big(size_t bindings);
  // The access point cut a GETBULK answer short at `bindings` bytes of
  // bindings where more would have fitted within the limit: its own limit
  // lies there. Never below kSmallestMaxMessageSize.
  void lower_to_cut_answer(size_t bindings);

 private:
  void lower_to(int32_t lowered);

  ap_entry* ap_;
  size_t overhead_;
  int32_t limit_;
};

#endif  // QUORVANE_AGENT_SNMP_ANSWER_SIZE_H_
