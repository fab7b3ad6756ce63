#include "agent/snmp/answer_size.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes of a length field: one below 128, else one more per octet.
size_t length_field_size(size_t length) {
  size_t size = 1;
  if (length >= 0x80) {
    for (size_t rest = length; rest != 0; rest >>= 8) ++size;
  }
  return size;
}

// Bytes of one sub-identifier in base 128 (X.690 8.19.2).
size_t subidentifier_size(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Largest encodings of the fields whose value is not known in advance.
constexpr size_t kLargestInteger32 = 2 + 4;   // request-id, msgID, engine boots and time
constexpr size_t kLargestUnsigned32 = kLargest32BitValue;
constexpr size_t kLargestCounter64 = 2 + 9;
constexpr size_t kLargestSequenceHeader = 1 + 3;  // any length below 65,536
constexpr size_t kLargestEngineId = 32;           // RFC 3411 SnmpEngineID
constexpr size_t kAuthenticationParameters = 12;  // HMAC-MD5-96 and HMAC-SHA-96
constexpr size_t kPrivacyParameters = 8;          // DES and AES salts
constexpr size_t kLargestPadding = 7;             // DES pads to 8-byte blocks

// The PDU: its header, request-id, error-status, error-index (an index of
// up to 65,535 bindings) and the header of the variable list.
constexpr size_t kPduOverhead =
    kLargestSequenceHeader + kLargestInteger32 + 3 + (2 + 2) + kLargestSequenceHeader;

}  // namespace

size_t tlv_size(size_t length) { return 1 + length_field_size(length) + length; }

size_t oid_size(const oid* ids, size_t length) {
  size_t contents = 0;
  if (length >= 2) {
    // The first two sub-identifiers share one (X.690 8.19.4).
    contents = subidentifier_size(static_cast<uint64_t>(ids[0]) * 40 + ids[1]);
    for (size_t i = 2; i < length; ++i) contents += subidentifier_size(ids[i]);
  } else {
    contents = 1;
  }
  return tlv_size(contents);
}

size_t subidentifiers_size(const oid* ids, size_t length) {
  size_t size = 0;
  for (size_t i = 0; i < length; ++i) size += subidentifier_size(ids[i]);
  return size;
}

size_t varbind_size(size_t encoded_oid, size_t encoded_value) {
  return tlv_size(encoded_oid + encoded_value);
}

size_t largest_value_size(const netsnmp_variable_list* var) {
  switch (var->type) {
    case ASN_INTEGER: return kLargestInteger32;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: return kLargestUnsigned32;
    case ASN_COUNTER64: return kLargestCounter64;
    default: return tlv_size(var->val_len);
  }
}

namespace {

// Octets of a two's complement integer in its shortest form.
size_t signed_octets(int64_t value) {
  size_t octets = 1;
  while (octets < 8 && (value < -(int64_t{1} << (8 * octets - 1)) ||
                        value >= (int64_t{1} << (8 * octets - 1)))) {
    ++octets;
  }
  return octets;
}

// Octets of an unsigned value, which takes a leading zero octet when its
// top bit is set (it is encoded as a non-negative INTEGER).
size_t unsigned_octets(uint64_t value) {
  size_t octets = 1;
  while (octets < 9 && (value >> (8 * octets - 1)) != 0) ++octets;
  return octets;
}

}  // namespace

size_t value_size(const netsnmp_variable_list* var) {
  switch (var->type) {
    case ASN_INTEGER:
      if (var->val.integer == nullptr) break;
      return tlv_size(signed_octets(static_cast<int32_t>(*var->val.integer)));
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      if (var->val.integer == nullptr) break;
      return tlv_size(unsigned_octets(static_cast<uint32_t>(*var->val.integer)));
    case ASN_COUNTER64:
      if (var->val.counter64 == nullptr) break;
      return tlv_size(unsigned_octets((static_cast<uint64_t>(var->val.counter64->high) << 32) |
                                      (var->val.counter64->low & 0xffffffffu)));
    default: break;
  }
  return tlv_size(var->val_len);
}

size_t answer_overhead(const netsnmp_session* session) {
  const size_t message = kLargestSequenceHeader + 3;  // SEQUENCE, version
  if (session->version != SNMP_VERSION_3) {
    return message + tlv_size(session->community_len) + kPduOverhead;
  }
  // RFC 3412 6: msgGlobalData (msgID, msgMaxSize, msgFlags, model); RFC 3414
  // 2.4: the security parameters; then the scoped PDU, encrypted or not.
  const size_t global_data = kLargestSequenceHeader + kLargestInteger32 + kLargestInteger32 + 3 + 3;
  const size_t engine_id = session->securityEngineIDLen != 0 ? session->securityEngineIDLen
                                                             : kLargestEngineId;
  // An OCTET STRING around the USM SEQUENCE, both headers at their largest.
  const size_t security = 2 * kLargestSequenceHeader + tlv_size(engine_id) +
                          2 * kLargestInteger32 + tlv_size(session->securityNameLen) +
                          tlv_size(kAuthenticationParameters) + tlv_size(kPrivacyParameters);
  const size_t context_engine_id =
      session->contextEngineIDLen != 0 ? session->contextEngineIDLen : kLargestEngineId;
  const size_t scoped = kLargestSequenceHeader + tlv_size(context_engine_id) +
                        tlv_size(session->contextNameLen) + kPduOverhead;
  const size_t encryption = kLargestSequenceHeader + kLargestPadding;
  return message + global_data + security + encryption + scoped;
}

AnswerBudget::AnswerBudget(ap_entry* ap, const netsnmp_session* session)
    : ap_(ap),
      overhead_(answer_overhead(session)),
      limit_(ap->maxmessagesize > 0 ? std::max(ap->maxmessagesize, kSmallestMaxMessageSize)
                                    : kDefaultMaxMessageSize) {}

size_t AnswerBudget::room() const {
  size_t limit = static_cast<size_t>(limit_);
  return limit > overhead_ ? limit - overhead_ : 0;
}

void AnswerBudget::lower_after_too_big(size_t bindings) {
  // A request is sized within the room; a larger one (a single client's
  // details, which cannot be split) says nothing more about the limit.
  size_t refused = overhead_ + std::min(bindings, room());
  lower_to(static_cast<int32_t>(refused - refused / 8));
}

void AnswerBudget::lower_to(int32_t lowered) {
  lowered = std::max(lowered, kSmallestMaxMessageSize);
  if (lowered >= limit_) return;
  limit_ = lowered;
  ap_->maxmessagesize = lowered;
  ap_->maxmessagesize_lowered = true;
}

void AnswerBudget::lower_to_cut_answer(size_t bindings) {
  lower_to(static_cast<int32_t>(std::min<size_t>(overhead_ + bindings, INT32_MAX)));
}
