#include "bench/access_point/ber_size.h"

#include <cstring>

namespace ap {

namespace {

// X.690 8.1.3: short form below 128, else one octet of count and the
// length's octets.
size_t length_size(size_t length) {
  size_t octets = 1;
  if (length >= 0x80) {
    for (size_t rest = length; rest != 0; rest >>= 8) ++octets;
  }
  return octets;
}

size_t base128_size(unsigned long value) {
  size_t octets = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++octets;
  }
  return octets;
}

// HMAC-MD5-96 and HMAC-SHA-96 both send 12 octets (RFC 3414 6.3.1, 7.3.1);
// DES and AES both send an 8-octet salt (RFC 3414 8.1.1.1, RFC 3826 3.1.2.1).
constexpr size_t kAuthParameters = 12;
constexpr size_t kPrivParameters = 8;
constexpr long kUserSecurityModel = 3;

}  // namespace

size_t tlv_size(size_t content) { return 1 + length_size(content) + content; }

size_t integer_content(long value) {
  // Drop leading octets that only repeat the sign bit of the next one.
  size_t octets = sizeof(long);
  while (octets > 1) {
    long top9 = value >> (8 * (octets - 1) - 1);
    if (top9 != 0 && top9 != -1) break;
    --octets;
  }
  return octets;
}

size_t unsigned_content(unsigned long value) {
  value &= 0xFFFFFFFFUL;  // the library sends 32 bits of these types
  size_t octets = 1;
  for (unsigned long rest = value >> 8; rest != 0; rest >>= 8) ++octets;
  // A set top bit would read as negative: one zero octet in front.
  if ((value >> (8 * octets - 1)) & 1) ++octets;
  return octets;
}

size_t counter64_content(uint64_t value) {
  size_t octets = 1;
  for (uint64_t rest = value >> 8; rest != 0; rest >>= 8) ++octets;
  if ((value >> (8 * octets - 1)) & 1) ++octets;
  return octets;
}

size_t object_id_content(const oid* ids, size_t length) {
  if (length < 2) return 1;  // the library writes a lone arc, or none, as 0.0
  size_t octets = base128_size(ids[0] * 40 + ids[1]);
  for (size_t i = 2; i < length; ++i) octets += base128_size(ids[i]);
  return octets;
}

size_t varbind_size(const oid* name, size_t name_length, u_char type, const void* value,
                    size_t value_length) {
  size_t content = 0;
  switch (type) {
    case ASN_INTEGER: {
      long v;
      std::memcpy(&v, value, sizeof v);
      content = integer_content(v);
      break;
    }
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: {
      unsigned long v;
      std::memcpy(&v, value, sizeof v);
      content = unsigned_content(v);
      break;
    }
    case ASN_COUNTER64: {
      struct counter64 v;
      std::memcpy(&v, value, sizeof v);
      content = counter64_content((uint64_t{v.high} << 32) | (v.low & 0xFFFFFFFFUL));
      break;
    }
    case ASN_OBJECT_ID:
      content = object_id_content(static_cast<const oid*>(value), value_length / sizeof(oid));
      break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      content = 0;
      break;
    default:  // OCTET STRING, IpAddress, Opaque: the octets as they are
      content = value_length;
      break;
  }
  return tlv_size(tlv_size(object_id_content(name, name_length)) + tlv_size(content));
}

Envelope::Envelope(const netsnmp_pdu& request, const LocalEngine& engine)
    : version_(request.version), request_id_(request.reqid), engine_(engine) {
  if (version_ != SNMP_VERSION_3) {
    community_length_ = request.community_len;
    return;
  }
  message_id_ = request.msgid;
  engine_id_length_ = request.securityEngineIDLen;
  user_length_ = request.securityNameLen;
  context_engine_id_length_ = request.contextEngineIDLen;
  context_name_length_ = request.contextNameLen;
  security_level_ = request.securityLevel;
}

size_t Envelope::message_size(size_t bindings, long error_status, long error_index) const {
  // RFC 3416 3: PDU ::= [tag] { request-id, error-status, error-index, SEQUENCE OF VarBind }.
  size_t pdu = tlv_size(tlv_size(integer_content(request_id_)) +
                        tlv_size(integer_content(error_status)) +
                        tlv_size(integer_content(error_index)) + tlv_size(bindings));
  size_t version = tlv_size(integer_content(version_));
  if (version_ != SNMP_VERSION_3) {
    // RFC 1901 3: Message ::= SEQUENCE { version, community, data }.
    return tlv_size(version + tlv_size(community_length_) + pdu);
  }
  // RFC 3412 6: msgGlobalData ::= SEQUENCE { msgID, msgMaxSize, msgFlags,
  // msgSecurityModel }.
  size_t global = tlv_size(tlv_size(integer_content(message_id_)) +
                           tlv_size(integer_content(static_cast<long>(engine_.max_size))) +
                           tlv_size(1) + tlv_size(integer_content(kUserSecurityModel)));
  bool authenticated = security_level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV;
  bool private_ = security_level_ == SNMP_SEC_LEVEL_AUTHPRIV;
  // RFC 3414 2.4: UsmSecurityParameters, wrapped in an OCTET STRING.
  size_t usm = tlv_size(tlv_size(engine_id_length_) +
                        tlv_size(integer_content(static_cast<long>(engine_.boots))) +
                        tlv_size(integer_content(static_cast<long>(engine_.time))) +
                        tlv_size(user_length_) + tlv_size(authenticated ? kAuthParameters : 0) +
                        tlv_size(private_ ? kPrivParameters : 0));
  // ScopedPDU ::= SEQUENCE { contextEngineID, contextName, data }, sent as
  // an OCTET STRING of its cipher text when private.
  size_t scoped =
      tlv_size(tlv_size(context_engine_id_length_) + tlv_size(context_name_length_) + pdu);
  if (private_) {
    size_t block = engine_.privacy_block;
    scoped = tlv_size((scoped + block - 1) / block * block);
  }
  return tlv_size(version + global + tlv_size(usm) + scoped);
}

}  // namespace ap
