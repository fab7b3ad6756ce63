// The access point's size arithmetic against the library's own encoder: a
// version 2c answer reckoned at the size snmp_build gives it, for every value
// type and across the lengths where BER adds a length octet.
#include "bench/access_point/ber_size.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the access point's size arithmetic against the library's own encoder. For each case the
// test builds a version 2c response PDU and adds every value as a binding. It also sums
// ap::varbind_size over the same name and bytes, and hands that sum to an ap::Envelope built from
// the PDU. The envelope's message_size must then equal the length snmp_build reports in
// library_size. The cases cover integer and unsigned edges, 64-bit counters, long object
// identifiers, exception values, error fields, and octet strings sized where BER length fields
// grow by an octet.
struct Value {
  u_char type;
  std::string bytes;  // the value as the library's variables hold it
};

template <typename T>
Value raw(u_char type, const T& v) {
  // Copies the object's own bytes in host order, which is how raw values are handed to
  // snmp_pdu_add_variable below.
  return {type, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}

Value octets(size_t length) { return {ASN_OCTET_STR, std::string(length, 'n')}; }

struct Case {
  const char* label;
  std::string community;
  long request_id;
  long error_status, error_index;
  std::vector<Value> values;
};

// Encodes the PDU through a throwaway session that has only the version and community set, and
// returns the number of octets written.
size_t library_size(const Case& c, netsnmp_pdu* pdu) {
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_2c;
  // A local copy gives the session a writable pointer that stays valid until snmp_build returns.
  std::string community = c.community;
  session.community = reinterpret_cast<u_char*>(&community[0]);
  session.community_len = community.size();
  // The buffer is passed by address and later freed through that same pointer, so whichever buffer
  // the call leaves there is the one released.
  size_t length = 70000, offset = 0;
  u_char* buffer = static_cast<u_char*>(malloc(length));
  int failed = snmp_build(&buffer, &length, &offset, &session, pdu);
  free(buffer);
  // A failed build still returns its offset, but the label marks which case broke.
  EXPECT_EQ(failed, 0) << c.label;
  return offset;
}

TEST(BerSize, V2cAnswersAsTheLibraryEncodesThem) {
  // -129 needs two content octets, while -128 still fits in one; both 32-bit extremes need four.
  long i_min = -2147483648L, i_max = 2147483647L, minus_129 = -129, minus_128 = -128, zero = 0;
  // 0x80000000 and 0xFFFFFFFF have the top bit set, so BER adds a leading zero octet and they take
  // five; 127 takes one octet and 128 takes two.
  unsigned long u_top = 0xFFFFFFFFUL, u_high_bit = 0x80000000UL, u_127 = 127, u_128 = 128;
  // Both halves set gives nine content octets after the leading zero; 200 gives two, 0x00 0xC8.
  struct counter64 big = {0xFFFFFFFFUL, 0xFFFFFFFFUL}, small = {0, 200};
  // 4294967295 is a sub-identifier that takes five base-128 octets, and 273 takes two.
  oid object[] = {1, 3, 6, 1, 4, 1, 9, 9, 273, 4294967295UL, 0};
  std::string object_bytes(reinterpret_cast<const char*>(object), sizeof object);
  const Case cases[] = {
      {"integers", "public", 1, 0, 0,
       {raw(ASN_INTEGER, i_min), raw(ASN_INTEGER, i_max), raw(ASN_INTEGER, minus_129),
        raw(ASN_INTEGER, minus_128), raw(ASN_INTEGER, zero)}},
      {"unsigned", "public", 2147483647, 0, 0,
       {raw(ASN_COUNTER, u_top), raw(ASN_GAUGE, u_high_bit), raw(ASN_TIMETICKS, u_127),
        raw(ASN_COUNTER, u_128)}},
      {"counter64 and oid", "c", -5, 0, 0,
       {raw(ASN_COUNTER64, big), raw(ASN_COUNTER64, small),
        {ASN_OBJECT_ID, object_bytes}, {ASN_IPADDRESS, std::string("\x0a\x01\x02\x03", 4)}}},
      {"exceptions and an error", "public", 77, SNMP_ERR_TOOBIG, 0,
       {{SNMP_NOSUCHINSTANCE, ""}, {SNMP_ENDOFMIBVIEW, ""}, {SNMP_NOSUCHOBJECT, ""}}},
      {"a set refused at binding 200", "public", 3, SNMP_ERR_WRONGVALUE, 200, {octets(1)}},
      // Values, bindings and messages each side of 128 and 256 octets.
      {"value of 127", "public", 4, 0, 0, {octets(127)}},
      {"value of 128", "public", 4, 0, 0, {octets(128)}},
      {"value of 255", "public", 4, 0, 0, {octets(255)}},
      {"value of 256", "public", 4, 0, 0, {octets(256)}},
      {"message near 128", "public", 4, 0, 0, {octets(70), octets(8)}},
      {"message of 2,000", std::string(100, 'k'), 4, 0, 0, {octets(1900)}},
      {"message over 65,535", "public", 4, 0, 0, {octets(40000), octets(30000)}},
  };
  // Every binding in every case uses this single name, so only the values change the size.
  oid name[] = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 2, 1, 1, 13, 1, 3, 108, 97, 98, 2, 1, 0, 0, 0, 94};
  const size_t name_length = sizeof name / sizeof name[0];
  for (const Case& c : cases) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    pdu->version = SNMP_VERSION_2c;
    pdu->reqid = c.request_id;
    pdu->errstat = c.error_status;
    pdu->errindex = c.error_index;
    std::string community = c.community;
    // strdup gives the PDU its own heap copy, which snmp_free_pdu releases along with the PDU.
    pdu->community = reinterpret_cast<u_char*>(strdup(community.c_str()));
    pdu->community_len = community.size();
    size_t bindings = 0;
    for (const Value& v : c.values) {
      snmp_pdu_add_variable(pdu, name, name_length, v.type, v.bytes.data(), v.bytes.size());
      bindings += ap::varbind_size(name, name_length, v.type, v.bytes.data(), v.bytes.size());
    }
    ap::Envelope envelope(*pdu, ap::Envelope::LocalEngine{});
    EXPECT_EQ(envelope.message_size(bindings, c.error_status, c.error_index),
              library_size(c, pdu))
        << c.label;
    snmp_free_pdu(pdu);
  }
}

}  // namespace
