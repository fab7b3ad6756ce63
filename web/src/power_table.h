// What an access point's transmit-power levels mean: the levels in effect
// and, per radio, the IEEE 802.11 MIB's power-level table
// (dot11PhyTxPowerTable, 1.2.840.10036.4.3.1, indexed by the radio's
// ifIndex): how many levels the radio supports (dot11NumberSupportedPowerLevels)
// and the power of each, in mW (dot11TxPowerLevel1 to 8).
#ifndef QUORVANE_WEB_POWER_TABLE_H_
#define QUORVANE_WEB_POWER_TABLE_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <optional>

#include "web/src/levels.h"
#include "web/src/text.h"

namespace qweb {

struct RadioPower {
  std::optional<int> supported;                  // levels the radio supports
  std::optional<int> milliwatts[kHighestLevel];  // level i + 1 in mW
  bool known() const;                            // any of the table was read
};

struct PowerLevels {
  bool read = false;  // the access point answered the request
  std::optional<int> in_effect[kTxLevelCount];
  RadioPower radios[2];  // ifIndex 1 and 2
};

// One GET over an open session of the five levels in effect and both
// radios' power tables. Objects the access point lacks stay unknown; a
// request that fails leaves everything unknown (read false). Waits as the
// session does.
PowerLevels read_power_levels(netsnmp_session* session);

// {"levels_in_effect": {name: level or null}, "power_table": [{"radio",
// "supported", "milliwatts": [mW or null per level]} or null per radio]}.
json power_levels_json(const PowerLevels& levels);

}  // namespace qweb

#endif  // QUORVANE_WEB_POWER_TABLE_H_
