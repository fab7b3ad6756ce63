// The console's database connections, kept between requests: attaching
// costs far more than the statements of a typical page, so a request takes
// an idle connection when one is there and hands it back when it ends.
//
// Bounded: at most `size` connections exist at once; a request that finds
// none free waits until one is handed back, up to `wait`, and then the
// database counts as unavailable. A connection idle for `idle` is closed,
// so that a console nobody looks at holds no attachment.
//
// Only healthy connections come back: in auto-commit mode, with no
// transaction open, and no statement on them failed for the connection's
// sake. Every other one is closed and its place freed for a new one.
#ifndef QUORVANE_WEB_DB_POOL_H_
#define QUORVANE_WEB_DB_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/odbc.h"

namespace qweb {

struct DbPoolLimits {
  size_t size = 4;
  std::chrono::milliseconds wait{5000};
  std::chrono::milliseconds idle{60000};
};

class DbPool {
 public:
  DbPool(std::string connection_string, DbPoolLimits limits);
  // Closes every idle connection; every connection taken must have been
  // handed back before.
  ~DbPool();
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // A connection taken from the pool: reused tells whether it served an
  // earlier request (and so may have died since).
  struct Lease {
    std::unique_ptr<OdbcConnection> connection;
    bool reused = false;
  };
  // An idle connection, or a new one while fewer than `size` exist. Throws
  // DbUnavailable when connecting fails or none frees up within `wait`.
  Lease take();
  // A new connection in place of a broken one that the caller drops (its
  // place stays taken). Throws DbUnavailable when connecting fails, and
  // then the place is freed.
  std::unique_ptr<OdbcConnection> replace(std::unique_ptr<OdbcConnection> broken);
  // Hands a taken connection back: kept for the next request when healthy,
  // else closed. Never throws.
  void give_back(std::unique_ptr<OdbcConnection> connection, bool healthy);

  // Connections that exist (idle or taken), and of them the idle ones.
  size_t open_count() const;
  size_t idle_count() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<OdbcConnection> connection;
    Clock::time_point since;
  };

  // Connects outside the lock (an attach can take long); the caller holds a
  // place. On failure frees the place and throws DbUnavailable.
  std::unique_ptr<OdbcConnection> connect_in_place();
  void free_place();
  // Closes the connections idle for longer than limits_.idle, until stopped.
  void close_idle_loop();

  const std::string connection_string_;
  const DbPoolLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a place freed, a connection handed back, or stopping
  std::deque<Idle> idle_;            // most recently handed back at the front
  size_t open_ = 0;                  // idle and taken
  bool stopping_ = false;
  std::thread closer_;
};

}  // namespace qweb

#endif  // QUORVANE_WEB_DB_POOL_H_
