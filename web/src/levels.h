// The five transmit-power levels of an access point, in the order of their
// columns in accesspoints and txlevels: the names the API gives them, the
// captions people read, the object each is read from and the radio whose
// power table says what its levels mean. The pages take names and captions
// from the API, never a copy.
#ifndef QUORVANE_WEB_LEVELS_H_
#define QUORVANE_WEB_LEVELS_H_

#include <cstddef>

namespace qweb {

struct TxLevel {
  const char* name;
  const char* caption;
  const char* column;  // in accesspoints; txlevels has it with "set" before
  const char* object;  // the INTEGER the access point reports it in
  int radio;           // ifIndex of the radio
};

inline constexpr TxLevel kTxLevels[] = {
    {"radio1_cck", "radio 1 CCK", "radio1ccktxlevel", ".1.2.840.10036.4.3.1.10.1", 1},
    {"radio1_ofdm", "radio 1 OFDM", "radio1ofdmtxlevel", ".1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1", 1},
    {"radio2", "radio 2", "radio2txlevel", ".1.2.840.10036.4.3.1.10.2", 2},
    {"radio1_client", "radio 1 clients", "radio1clienttxlevel", ".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1", 1},
    {"radio2_client", "radio 2 clients", "radio2clienttxlevel", ".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2", 2}};
inline constexpr size_t kTxLevelCount = sizeof kTxLevels / sizeof kTxLevels[0];

// The levels an operator may choose: what the power table of the IEEE
// 802.11 MIB can describe.
inline constexpr int kLowestLevel = 1, kHighestLevel = 8;

}  // namespace qweb

#endif  // QUORVANE_WEB_LEVELS_H_
