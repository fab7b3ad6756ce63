// The five transmit-power levels of an access point, in the order of their
// columns in accesspoints and txlevels: the names the API gives them and the
// captions people read. The pages take both from the API, never a copy.
#ifndef QUORVANE_WEB_LEVELS_H_
#define QUORVANE_WEB_LEVELS_H_

#include <cstddef>

namespace qweb {

struct TxLevel {
  const char* name;
  const char* caption;
};

inline constexpr TxLevel kTxLevels[] = {{"radio1_cck", "radio 1 CCK"},
                                        {"radio1_ofdm", "radio 1 OFDM"},
                                        {"radio2", "radio 2"},
                                        {"radio1_client", "radio 1 clients"},
                                        {"radio2_client", "radio 2 clients"}};
inline constexpr size_t kTxLevelCount = sizeof kTxLevels / sizeof kTxLevels[0];

}  // namespace qweb

#endif  // QUORVANE_WEB_LEVELS_H_
