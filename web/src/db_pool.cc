/*
 * Keeps a bounded set of ODBC connections: take() hands out an idle one (marked reused) or
 * connects a new one in a free place, give_back() puts healthy ones at the front of idle_ or
 * closes them, and a closer thread retires those idle too long. mutex_ guards idle_, open_ and
 * stopping_, and changed_ wakes both waiters in take() and the closer. open_ counts a place before
 * its connect finishes, so connecting runs outside the lock without going past size. Each take is
 * matched by give_back or by a failed connect before the pool goes.
 */
#include "web/src/db_pool.h"

#include <cassert>
#include <utility>
#include <vector>

#include "web/src/db.h"

namespace qweb {

DbPool::DbPool(std::string connection_string, DbPoolLimits limits)
    : connection_string_(std::move(connection_string)), limits_(limits) {
  assert(limits_.size > 0 && "a pool without places would refuse every request");
  closer_ = std::thread([this] { close_idle_loop(); });
}

DbPool::~DbPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    assert(open_ == idle_.size() && "every connection is handed back before the pool goes");
  }
  changed_.notify_all();
  closer_.join();
}

DbPool::Lease DbPool::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form returns false only when the wait ran out with nothing idle and every place
  // taken; with size 4 and wait 5000 ms, four leases held for five seconds make the fifth take
  // throw.
  const bool free = changed_.wait_for(lock, limits_.wait,
                                      [this] { return !idle_.empty() || open_ < limits_.size; });
  if (!free) {
    throw DbUnavailable("all " + std::to_string(limits_.size) + " database connections stayed busy for " +
                        std::to_string(limits_.wait.count()) + " ms");
  }
  if (!idle_.empty()) {
    // The most recently used first: the fewer connections that stay warm,
    // the sooner the others reach their idle time and close.
    Lease lease{std::move(idle_.front().connection), true};
    idle_.pop_front();
    return lease;
  }
  // The place is claimed under the lock before connecting, so two takers never both see three of
  // four open and attach a fifth.
  ++open_;
  lock.unlock();
  return Lease{connect_in_place(), false};
}

std::unique_ptr<OdbcConnection> DbPool::replace(std::unique_ptr<OdbcConnection> broken) {
  // The broken connection's place passes to the new one, so open_ stays as it is; free_place runs
  // only if the connect fails.
  broken.reset();
  return connect_in_place();
}

void DbPool::give_back(std::unique_ptr<OdbcConnection> connection, bool healthy) {
  // A connection still in a transaction is closed, so the next request never inherits one.
  if (!healthy || !connection || connection->in_transaction()) {
    connection.reset();  // disconnects outside the lock
    free_place();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_front(Idle{std::move(connection), Clock::now()});
  }
  changed_.notify_one();
}

size_t DbPool::open_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

size_t DbPool::idle_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

std::unique_ptr<OdbcConnection> DbPool::connect_in_place() {
  auto connection = std::make_unique<OdbcConnection>(connection_string_);
  if (!connection->connected()) {
    const std::string why = odbc_diagnostics_text(connection->connect_diagnostics());
    connection.reset();
    free_place();
    throw DbUnavailable(why);
  }
  return connection;
}

void DbPool::free_place() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(open_ > 0);
    --open_;
  }
  changed_.notify_one();
}

void DbPool::close_idle_loop() {
  // Checked a few times per idle time, so a connection closes at most a
  // quarter of it late.
  const auto period = std::max<std::chrono::milliseconds>(limits_.idle / 4, std::chrono::milliseconds(10));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait_for(lock, period, [this] { return stopping_; });
    std::vector<std::unique_ptr<OdbcConnection>> expired;
    const Clock::time_point now = Clock::now();
    // The oldest are at the back.
    while (!idle_.empty() && (stopping_ || now - idle_.back().since >= limits_.idle)) {
      expired.push_back(std::move(idle_.back().connection));
      idle_.pop_back();
      --open_;
    }
    if (!expired.empty()) {
      lock.unlock();
      expired.clear();  // disconnects outside the lock
      // notify_all, since several places may have freed at once for waiters in take().
      changed_.notify_all();
      lock.lock();
    }
    if (stopping_) return;
  }
}

}  // namespace qweb
