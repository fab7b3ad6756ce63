#include "web/src/rollup_worker.h"

#include <cstdio>
#include <ctime>

#include "web/src/db.h"
#include "web/src/rollup.h"

namespace qweb {

RollupWorker::RollupWorker(std::string connection_string)
    : connection_string_(std::move(connection_string)), thread_([this] { run(); }) {}

RollupWorker::~RollupWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool RollupWorker::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void RollupWorker::run() {
  for (;;) {
    pass();
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, kInterval, [this] { return stop_; })) return;
  }
}

void RollupWorker::pass() {
  std::string problem;
  try {
    const auto started = std::chrono::steady_clock::now();
    Db db(connection_string_);
    const RollupPass done = roll_up(db, std::time(nullptr), [this] { return !stopping(); });
    const std::optional<int64_t> mark = rolled_up_to(db);
    if (!mark) problem = "the database has no row in signal_rollup_mark, so the history is read unrolled";
    // A backlog (a first start, or the console stopped for a while) is
    // worth a line: until then long charts read the readings themselves.
    if (mark && done.caught_up && done.steps > 1) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::time_t until = static_cast<std::time_t>(*mark);
      char when[32] = "";
      std::tm parts{};
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", gmtime_r(&until, &parts));
      std::fprintf(stderr, "quorvaneweb: signal rollup: caught up to %s in %.1f s (%d steps)\n", when, seconds,
                   done.steps);
    }
  } catch (const DbUnavailable& error) {
    problem = std::string("database unavailable: ") + error.what();
  } catch (const std::exception& error) {
    problem = error.what();
  }
  // A stop may cut the pass's connection before the pass sees it coming:
  // that is the stop, not a problem of the database.
  if (!problem.empty() && stopping()) return;
  if (!problem.empty() && problem != last_problem_) {
    std::fprintf(stderr, "quorvaneweb: signal rollup: %s (tried again every %lld s)\n", problem.c_str(),
                 static_cast<long long>(kInterval.count()));
  }
  last_problem_ = problem;
}

}  // namespace qweb
