// The OpenMetrics text exposition (also read by Prometheus): per access
// point up, last answer and clients; per client RSSI, SNR and rate; alerts
// by kind and status.
#ifndef QUORVANE_WEB_METRICS_H_
#define QUORVANE_WEB_METRICS_H_

#include <string>
#include <string_view>

#include "web/src/answers.h"
#include "web/src/db.h"

namespace qweb {

// A label value as the format wants it: backslash, double quote and line
// feed escaped (OpenMetrics, "ABNF" of label-value), other bytes as valid
// UTF-8 (see display_text).
std::string label_value(std::string_view bytes);

// The whole exposition, ending with "# EOF".
std::string metrics_text(Db& db, AnswerTracker& answers);

}  // namespace qweb

#endif  // QUORVANE_WEB_METRICS_H_
