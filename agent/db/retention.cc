#include "agent/db/retention.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "agent/db/statement.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"
#include "agent/settings.h"

namespace {

constexpr Setting kKeepSignalsDays{"keep_signals_days", "QUORVANE_KEEP_SIGNALS_DAYS", "0"};
constexpr const char kOperation[] = "prune_signals";
constexpr const char kPruneCaption[] = "Error pruning signals (prune_signals).";
// After this much pruning no further batch starts in this cycle.
constexpr std::chrono::seconds kBudget{3};
constexpr long kSecondsPerDay = 24 * 60 * 60;

}  // namespace

void prune_signals() {
  PhaseTimer timer("prune");
  long days = setting_number(kKeepSignalsDays);
  if (days <= 0) return;
  // Older than anything a 32-bit timestamp can hold: nothing to delete.
  if (days > INT32_MAX / kSecondsPerDay) return;
  const int32_t horizon = get_time() - static_cast<int32_t>(days * kSecondsPerDay);

  // The range scan of the signals_time index finds the oldest readings
  // without reading the rest of the table.
  Statement statement(kOperation);
  std::string sql = "DELETE FROM signals WHERE readingtimestamp < ? ROWS " + std::to_string(kPruneBatch);
  if (!statement.prepare(sql.c_str(), kPruneCaption)) {
    return;
  }
  statement.set_long(1, horizon);
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    SQLLEN deleted = 0;
    if (!statement.run_changing(kPruneCaption, &deleted)) return;
    if (deleted < kPruneBatch) return;
    if (std::chrono::steady_clock::now() - start >= kBudget) return;
  }
}
