#include "web/src/power_table.h"

#include <string>
#include <vector>

#include "core/snmp_pdu.h"

namespace qweb {

namespace {

// dot11PhyTxPowerEntry: column 1 the number of supported levels, columns 2
// to 9 the power of levels 1 to 8; the row is the radio's ifIndex.
constexpr const char kPowerEntry[] = ".1.2.840.10036.4.3.1";
constexpr int kSupportedColumn = 1, kFirstLevelColumn = 2;
// The table's own bounds: 1 to 8 levels, each 1 to 10,000 mW.
constexpr long kMostMilliwatts = 10000;

// An INTEGER binding's value within [least, most]; none for an exception
// (noSuchObject, noSuchInstance: RFC 3416 section 4.2.1), another type or a
// value out of range.
std::optional<int> integer_in(const netsnmp_variable_list* value, long least, long most) {
  if (value == nullptr || value->type != ASN_INTEGER || value->val.integer == nullptr) return std::nullopt;
  const long number = *value->val.integer;
  if (number < least || number > most) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

bool RadioPower::known() const {
  if (supported) return true;
  for (const std::optional<int>& power : milliwatts) {
    if (power) return true;
  }
  return false;
}

PowerLevels read_power_levels(netsnmp_session* session) {
  PowerLevels levels;
  // The bindings in request order: the five levels, then per radio its
  // supported count and its eight powers.
  std::vector<std::string> names;
  for (const TxLevel& level : kTxLevels) names.emplace_back(level.object);
  for (int radio = 1; radio <= 2; ++radio) {
    for (int column = kSupportedColumn; column < kFirstLevelColumn + kHighestLevel; ++column) {
      names.push_back(std::string(kPowerEntry) + "." + std::to_string(column) + "." + std::to_string(radio));
    }
  }
  PduPtr request = new_request(SNMP_MSG_GET);
  if (!request) return levels;
  for (const std::string& name : names) {
    ObjectId id;
    if (!parse_object_id(name.c_str(), &id)) return levels;
    snmp_add_null_var(request.get(), id.ids, id.length);
  }
  PduPtr response;
  if (send_request(session, std::move(request), &response) != STAT_SUCCESS || !response ||
      response->errstat != SNMP_ERR_NOERROR) {
    return levels;
  }
  levels.read = true;
  // The answer's bindings stand in the request's order (RFC 3416 section
  // 4.2.1); one that is missing ends the reading there.
  const netsnmp_variable_list* value = response->variables;
  for (size_t i = 0; i < kTxLevelCount && value != nullptr; ++i, value = value->next_variable) {
    levels.in_effect[i] = integer_in(value, -32768, 32767);
  }
  for (RadioPower& radio : levels.radios) {
    if (value == nullptr) break;
    radio.supported = integer_in(value, kLowestLevel, kHighestLevel);
    value = value->next_variable;
    for (std::optional<int>& power : radio.milliwatts) {
      if (value == nullptr) break;
      power = integer_in(value, 1, kMostMilliwatts);
      value = value->next_variable;
    }
  }
  return levels;
}

json power_levels_json(const PowerLevels& levels) {
  json in_effect = json::object();
  for (size_t i = 0; i < kTxLevelCount; ++i) {
    in_effect[kTxLevels[i].name] = levels.in_effect[i] ? json(*levels.in_effect[i]) : json(nullptr);
  }
  json table = json::array();
  for (int radio = 0; radio < 2; ++radio) {
    const RadioPower& power = levels.radios[radio];
    if (!power.known()) {
      table.push_back(nullptr);
      continue;
    }
    json milliwatts = json::array();
    for (const std::optional<int>& level : power.milliwatts) milliwatts.push_back(level ? json(*level) : json(nullptr));
    table.push_back(json{{"radio", radio + 1},
                         {"supported", power.supported ? json(*power.supported) : json(nullptr)},
                         {"milliwatts", milliwatts}});
  }
  return json{{"levels_in_effect", in_effect}, {"power_table", table}};
}

}  // namespace qweb
