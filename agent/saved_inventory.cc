#include "agent/saved_inventory.h"

#include <cassert>
#include <vector>

#include "agent/byte_codec.h"
#include "agent/db/inventory.h"
#include "agent/records.h"
#include "agent/state_dir.h"
#include "core/snmp_session.h"
#include "core/values.h"

namespace {

constexpr const char kFileName[] = "/inventory";
// Changes whenever the layout below does: an agent never misreads a copy
// written by another version, it just finds none.
constexpr int32_t kFormat = 0x51490001;

// The inventory fields of one record, in one order for both directions.
// The pass phrases are not among them.
std::vector<std::string*> saved_texts(ap_entry* ap) {
  return {&ap->apipaddress, &ap->snmpcommunity, &ap->snmpv3username, &ap->snmpv3authkey,
          &ap->snmpv3privkey};
}
std::vector<int16_t*> saved_numbers(ap_entry* ap) {
  return {&ap->snmpversion,    &ap->snmpv3securitylevel, &ap->snmpv3authprot,
          &ap->snmpv3privprot, &ap->radio1ccktxlevel,    &ap->radio1ofdmtxlevel,
          &ap->radio2txlevel,  &ap->radio1clienttxlevel, &ap->radio2clienttxlevel};
}
std::vector<int16_t*> thresholds() {
  return {&agent_config.rssithreshold, &agent_config.snrthreshold, &agent_config.windowlength,
          &agent_config.windowcount, &agent_config.consecutivecount};
}

}  // namespace

bool save_inventory(const std::string& state_directory) {
  if (!make_state_directory(state_directory)) return false;
  ByteWriter out;
  out.number(kFormat);
  for (int16_t* value : thresholds()) out.number(*value);
  out.number(count_aps());
  for (ap_entry* ap = ap_list.get(); ap != nullptr; ap = ap->next.get()) {
    ap_entry copy;
    copy.apipaddress = ap->apipaddress;
    copy.snmpcommunity = ap->snmpcommunity;
    copy.snmpv3username = ap->snmpv3username;
    copy.snmpversion = ap->snmpversion;
    copy.snmpv3securitylevel = ap->snmpv3securitylevel;
    copy.snmpv3authprot = ap->snmpv3authprot;
    copy.snmpv3privprot = ap->snmpv3privprot;
    copy.snmpv3authpassphrase = ap->snmpv3authpassphrase;
    copy.snmpv3privpassphrase = ap->snmpv3privpassphrase;
    // A key that cannot be derived stays empty; the session from the copy
    // then generates from an empty pass phrase and fails as the original.
    derive_master_keys(&copy);
    wipe(copy.snmpv3authpassphrase);
    wipe(copy.snmpv3privpassphrase);
    copy.radio1ccktxlevel = ap->radio1ccktxlevel;
    copy.radio1ofdmtxlevel = ap->radio1ofdmtxlevel;
    copy.radio2txlevel = ap->radio2txlevel;
    copy.radio1clienttxlevel = ap->radio1clienttxlevel;
    copy.radio2clienttxlevel = ap->radio2clienttxlevel;
    for (std::string* text : saved_texts(&copy)) out.text(*text);
    for (int16_t* number : saved_numbers(&copy)) out.number(*number);
    wipe(copy.snmpcommunity);
    wipe(copy.snmpv3authkey);
    wipe(copy.snmpv3privkey);
  }
  std::string bytes = out.bytes();
  bool written = write_file_atomically(state_directory + kFileName, bytes);
  wipe(bytes);
  return written;
}

bool load_inventory(const std::string& state_directory) {
  assert(ap_list == nullptr && "the copy replaces no inventory");
  std::string bytes;
  if (!read_whole_file(state_directory + kFileName, &bytes)) return false;
  ByteReader in(bytes);
  int32_t format = 0, count = 0;
  agent_configuration config = agent_config;
  agent_config = {};
  bool ok = in.number(&format) && format == kFormat;
  for (int16_t* value : thresholds()) ok = ok && in.number(value);
  ok = ok && in.number(&count) && count >= 0 && count <= kMaxAccessPoints;
  // Pushed at the head in reverse, so that ap_list ends in the saved order.
  std::vector<std::unique_ptr<ap_entry>> records;
  for (int32_t i = 0; ok && i < count; ++i) {
    auto ap = std::make_unique<ap_entry>();
    for (std::string* text : saved_texts(ap.get())) ok = ok && in.text(text);
    for (int16_t* number : saved_numbers(ap.get())) ok = ok && in.number(number);
    records.push_back(std::move(ap));
  }
  ok = ok && in.done();
  wipe(bytes);
  if (!ok) {
    agent_config = config;
    return false;
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    (*it)->next = std::move(ap_list);
    ap_list = std::move(*it);
  }
  return true;
}
