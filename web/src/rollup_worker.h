// The console's thread that keeps the signal rollup (rollup.h) up to date:
// a pass at once (a first start works off the whole history, a day per
// transaction), then one every interval, until it is stopped. Requests never
// wait on it: each step is a short transaction, and readers are not blocked
// by writers in Firebird.
#ifndef QUORVANE_WEB_ROLLUP_WORKER_H_
#define QUORVANE_WEB_ROLLUP_WORKER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qweb {

class RollupWorker {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  // Starts the thread; it connects afresh for every pass.
  explicit RollupWorker(std::string connection_string);
  // Stops: a step under way ends first (a few seconds at most).
  ~RollupWorker();
  RollupWorker(const RollupWorker&) = delete;
  RollupWorker& operator=(const RollupWorker&) = delete;

 private:
  void run();
  void pass();
  bool stopping();

  const std::string connection_string_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string last_problem_;  // reported once until it changes or passes
  std::thread thread_;        // last: starts once the rest is ready
};

}  // namespace qweb

#endif  // QUORVANE_WEB_ROLLUP_WORKER_H_
