// The agent's decoding of SNMP answers on variable lists built in memory:
// each fuzz input becomes a list of variables (names in the client table,
// among the status objects, in the details table, or anything; any type the
// library can hold; any value it accepts for that type), and every variable
// goes through the client table's cell decoding and the status rules.
//
// Beyond the sanitizers: a client's index text must parse back to the very
// identifier it came from (the details query is built from it), and a MAC
// text always has its six pairs.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/records.h"
#include "agent/snmp/client_cells.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/status_decoding.h"
#include "core/values.h"

namespace {

// The client statistics entry and the details entry: a column and the index
// follow.
const std::vector<oid> kClientEntry = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 3, 1, 1};
const std::vector<oid> kDetailsEntry = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 2, 1, 1};
// A few status objects (interface MAC, model, firmware, uptime, a level).
const std::vector<std::vector<oid>> kStatusObjects = {
    {1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 3},
    {1, 3, 6, 1, 2, 1, 47, 1, 2, 1, 1, 2, 1},
    {1, 3, 6, 1, 4, 1, 9, 9, 25, 1, 1, 1, 2, 5},
    {1, 3, 6, 1, 2, 1, 1, 3, 0},
    {1, 3, 6, 1, 4, 1, 9, 9, 272, 1, 1, 2, 14, 1, 10, 1},
};
const u_char kTypes[] = {ASN_INTEGER,         ASN_OCTET_STR,     ASN_COUNTER,  ASN_GAUGE,
                         ASN_TIMETICKS,       ASN_COUNTER64,     ASN_UINTEGER, ASN_OBJECT_ID,
                         ASN_IPADDRESS,       ASN_NULL,          ASN_OPAQUE,   SNMP_NOSUCHOBJECT,
                         SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW, ASN_BIT_STR};

// A sub-identifier as the wire carries it (32 bits), small values likelier.
oid next_subid(FuzzedDataProvider& in) {
  uint8_t small = in.ConsumeIntegral<uint8_t>();
  return small == 0xFF ? in.ConsumeIntegral<uint32_t>() : small;
}

std::vector<oid> next_name(FuzzedDataProvider& in) {
  std::vector<oid> name;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      name = kClientEntry;
      name.push_back(in.ConsumeIntegralInRange<oid>(0, 13));
      break;
    case 1:
      name = kDetailsEntry;
      name.push_back(in.ConsumeBool() ? 13 : 16);
      break;
    case 2: return kStatusObjects[in.ConsumeIntegralInRange<size_t>(0, kStatusObjects.size() - 1)];
    default: break;
  }
  size_t more = in.ConsumeIntegralInRange<size_t>(0, MAX_OID_LEN - name.size());
  for (size_t i = 0; i < more && in.remaining_bytes() > 0; ++i) name.push_back(next_subid(in));
  return name;
}

void check_index(const netsnmp_variable_list* var) {
  client_index index = decode_client_index(var->name, var->name_length);
  if (index.clientmacaddress.size() != 17) std::abort();
  if (var->name_length <= kInterfaceAt) return;
  ObjectId parsed;
  if (!parse_object_id(index.oid_suffix.c_str(), &parsed)) std::abort();
  if (parsed.length != var->name_length - kInterfaceAt ||
      !std::equal(parsed.ids, parsed.ids + parsed.length, var->name + kInterfaceAt)) {
    std::abort();
  }
}

void apply_status_rules(const netsnmp_variable_list* var) {
  const u_char* octets = var->val.string;
  size_t length = octets != nullptr ? var->val_len : 0;
  if (mac_text(octets, length).size() != 17) std::abort();
  firmware_text(octets, length);
  fifth_word(octets, length);
  if (var->type == ASN_INTEGER && var->val.integer != nullptr) low_16_bits(*var->val.integer);
  if (var->type == ASN_TIMETICKS && var->val.integer != nullptr) {
    uptime_text(static_cast<uint32_t>(*var->val.integer));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_snmp("snmpapp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  PduPtr answer = new_request(SNMP_MSG_RESPONSE);
  for (int count = 0; count < 64 && in.remaining_bytes() > 0; ++count) {
    std::vector<oid> name = next_name(in);
    u_char type = kTypes[in.ConsumeIntegralInRange<size_t>(0, sizeof kTypes - 1)];
    std::string value = in.ConsumeRandomLengthString(1500);
    // The library refuses a value whose size does not suit the type, as
    // its decoder of the wire never produces one.
    snmp_pdu_add_variable(answer.get(), name.data(), name.size(), type, value.data(), value.size());
  }

  for (const netsnmp_variable_list* var = answer->variables; var != nullptr;
       var = var->next_variable) {
    store_client_varbind(var);
    client_value(var);
    check_index(var);
    apply_status_rules(var);
  }
  free_node_list();
  node_count = 0;
  return 0;
}
