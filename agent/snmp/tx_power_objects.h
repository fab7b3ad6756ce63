// Internal to the SNMP code: the five transmit-power objects, the one list
// that set mode writes and the status query reads back, so that what is set
// is what is read back by construction.
#ifndef QUORVANE_AGENT_SNMP_TX_POWER_OBJECTS_H_
#define QUORVANE_AGENT_SNMP_TX_POWER_OBJECTS_H_

#include <cstdint>

#include "agent/records.h"

struct TxPowerObject {
  const char* text;          // object identifier, an INTEGER
  const char* column;        // the accesspoints column it is read back into
  int16_t ap_entry::*level;  // the record's field: desired level, then the one read back
  bool has_fallback;         // a refused level is replaced by `fallback`...
  int16_t fallback;
  int result_code;  // ...and the set-mode run's result code becomes this
};

// Cisco's 802.11 interface MIB: client power per radio, OFDM power of radio 1.
inline constexpr TxPowerObject kRadio1ClientTx{".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1", "radio1clienttxlevel",
                                               &ap_entry::radio1clienttxlevel, false, 0, 0};
inline constexpr TxPowerObject kRadio2ClientTx{".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2", "radio2clienttxlevel",
                                               &ap_entry::radio2clienttxlevel, true, 5, 2};
inline constexpr TxPowerObject kRadio1OfdmTx{".1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1", "radio1ofdmtxlevel",
                                             &ap_entry::radio1ofdmtxlevel, true, 7, 3};
// The IEEE 802.11 MIB's current transmit-power level of each radio.
inline constexpr TxPowerObject kRadio1CckTx{".1.2.840.10036.4.3.1.10.1", "radio1ccktxlevel",
                                            &ap_entry::radio1ccktxlevel, false, 0, 0};
inline constexpr TxPowerObject kRadio2Tx{".1.2.840.10036.4.3.1.10.2", "radio2txlevel", &ap_entry::radio2txlevel,
                                         true, 5, 2};

// In the order set mode sends them.
inline constexpr const TxPowerObject* kTxPowerObjects[] = {
    &kRadio1ClientTx, &kRadio2ClientTx, &kRadio1OfdmTx, &kRadio1CckTx, &kRadio2Tx};

#endif  // QUORVANE_AGENT_SNMP_TX_POWER_OBJECTS_H_
