#include "agent/collector.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "agent/byte_codec.h"
#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/phase_trace.h"
#include "agent/record_codec.h"

namespace {

std::string encode_result(ap_entry* ap, PollOutcome outcome,
                          const std::vector<std::string>& log_texts) {
  ByteWriter out;
  out.number(static_cast<int32_t>(outcome));
  out.number(static_cast<int32_t>(log_texts.size()));
  for (const std::string& text : log_texts) out.text(text);
  encode_polled_state(&out, *ap);
  out.number(ap->maxmessagesize);
  out.number(static_cast<int32_t>(ap->maxmessagesize_lowered));
  out.number(node_count);
  const node_entry* node = node_list;
  for (int32_t i = 0; i < node_count && node != nullptr; ++i, node = node->next) {
    encode_node(&out, *node);
  }
  return out.bytes();
}

// Rebuilds node_list in the child's order: the first node read was at the
// cursor, and appending after the last one leaves the cursor on the last, so
// the cursor is moved on once to the first again.
bool decode_result(const std::string& bytes, ap_entry* ap, PollOutcome* outcome,
                   std::vector<std::string>* log_texts) {
  assert(node_list == nullptr && node_count == 0 && "the clients of one access point at a time");
  ByteReader in(bytes);
  int32_t code = 0, rows = 0;
  if (!in.number(&code) || code < 0 || code > static_cast<int32_t>(PollOutcome::kCollected) ||
      !in.number(&rows) || rows < 0) {
    return false;
  }
  std::vector<std::string> texts(static_cast<size_t>(rows));
  for (std::string& text : texts) {
    if (!in.text(&text)) return false;
  }
  ap_entry polled;
  bool ok = decode_polled_state(&in, &polled) && in.number(&polled.maxmessagesize) && in.flag(&polled.maxmessagesize_lowered);
  int32_t count = 0;
  if (!ok || !in.number(&count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    new_node_entry();
    ok = decode_node(&in, node_list);
    if (!ok) break;
  }
  if (!ok || !in.done()) {
    free_node_list();
    node_count = 0;
    return false;
  }
  advance_node_cursor();
  *outcome = static_cast<PollOutcome>(code);
  *log_texts = std::move(texts);
  move_polled_state(&polled, ap);
  ap->maxmessagesize = polled.maxmessagesize;
  ap->maxmessagesize_lowered = polled.maxmessagesize_lowered;
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string* bytes) {
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

// The inventory fields a poll needs, in one order for both directions.
// The saved master keys travel too: while the database is away the
// inventory comes from the local copy, which has them instead of the pass
// phrases.
std::array<std::string*, 7> inventory_texts(ap_credentials* ap) {
  return {&ap->apipaddress,          &ap->snmpcommunity,        &ap->snmpv3username,
          &ap->snmpv3authpassphrase, &ap->snmpv3privpassphrase, &ap->snmpv3authkey,
          &ap->snmpv3privkey};
}
std::array<int16_t*, 4> inventory_numbers(ap_credentials* ap) {
  return {&ap->snmpversion, &ap->snmpv3securitylevel, &ap->snmpv3authprot, &ap->snmpv3privprot};
}

std::string encode_inventory(const ap_entry& ap) {
  ap_credentials fields = ap;
  ByteWriter out;
  for (std::string* text : inventory_texts(&fields)) out.text(*text);
  for (int16_t* number : inventory_numbers(&fields)) out.number(*number);
  return out.bytes();
}

bool decode_inventory(const std::string& bytes, ap_entry* ap) {
  ByteReader in(bytes);
  for (std::string* text : inventory_texts(ap)) {
    if (!in.text(text)) return false;
  }
  for (int16_t* number : inventory_numbers(ap)) {
    if (!in.number(number)) return false;
  }
  return in.done();
}

// Closes every descriptor from `from` on but the two given.
void close_all_but(int from, int keep1, int keep2) {
  if (keep1 > keep2) std::swap(keep1, keep2);
  for (int keep : {keep1, keep2}) {
    if (keep > from) close_range(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1), 0);
    from = std::max(from, keep + 1);
  }
  close_range(static_cast<unsigned>(from), ~0U, 0);
}

// The child's whole life. It ends with _exit: the parent's buffered output
// is not the child's to flush.
[[noreturn]] void run_child(pid_t parent, int from_parent, int to_parent) {
  // A poller outliving its worker (killed, or ended at its deadline) would
  // poll for nobody, and a stopped one would stay for ever.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  // The worker's way of ending on a stop signal is the worker's own.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  // Locks the worker holds (the pid file's, the cycle's) must end with it.
  close_all_but(3, from_parent, to_parent);
  std::string request;
  if (!read_all(from_parent, &request)) _exit(1);
  close(from_parent);
  // No request: the cycle had no access point for this poller.
  if (request.empty()) _exit(0);
  std::vector<std::string> log_texts;
  divert_log_rows(&log_texts);
  std::string result = or_exit_out_of_memory(kOutOfMemory, [&] {
    ap_entry ap;
    if (!decode_inventory(request, &ap)) _exit(1);
    PollOutcome outcome = poll_access_point(&ap);
    PhaseTimer timer("handover-encode", ap.apipaddress);
    return encode_result(&ap, outcome, log_texts);
  });
  _exit(write_all(to_parent, result) ? 0 : 1);
}

// Reads until the end of the pipe or the deadline; false at the deadline or
// on a read error.
bool read_all_until(int fd, Poller::Clock::time_point deadline, std::string* bytes) {
  char buffer[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      Poller::Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace

Poller::Poller() {
  int request[2], result[2];
  if (pipe2(request, O_CLOEXEC) != 0) return;
  if (pipe2(result, O_CLOEXEC) != 0) {
    close(request[0]);
    close(request[1]);
    return;
  }
  pid_t parent = getpid();
  child_ = fork();
  if (child_ == 0) {
    close(request[1]);
    close(result[0]);
    run_child(parent, request[0], result[1]);
  }
  close(request[0]);
  close(result[1]);
  if (child_ < 0) {
    close(request[1]);
    close(result[0]);
    return;
  }
  to_child_ = request[1];
  from_child_ = result[0];
}

Poller::~Poller() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  // Idle or polling, it has no one left to take its result.
  stop_child(true);
}

int Poller::stop_child(bool kill_first) {
  if (child_ <= 0) return -1;
  if (kill_first) kill(child_, SIGKILL);
  int status = -1;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  return status;
}

bool Poller::start(const ap_entry& ap) {
  if (child_ <= 0 || to_child_ < 0) return false;
  // A child already gone must not end this process with SIGPIPE.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  bool sent = write_all(to_child_, encode_inventory(ap));
  sigaction(SIGPIPE, &before, nullptr);
  close(to_child_);
  to_child_ = -1;
  return sent;
}

Poller::Ending Poller::finish(ap_entry* ap, Clock::time_point deadline, PollOutcome* outcome,
                              std::vector<std::string>* log_texts, std::string* why) {
  if (child_ <= 0 || from_child_ < 0) {
    *why = "could not be started";
    return Ending::kNoResult;
  }
  std::string bytes;
  PhaseTimer wait("handover-wait", ap->apipaddress);
  bool received = read_all_until(from_child_, deadline, &bytes);
  wait.end();
  if (!received && Clock::now() >= deadline) {
    stop_child(true);
    close(from_child_);
    from_child_ = -1;
    *why = "had no result by its deadline and was stopped";
    return Ending::kDeadline;
  }
  close(from_child_);
  from_child_ = -1;
  // The end of the pipe means the child is exiting.
  int status = stop_child(!received);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = describe_end(status) + " without a result";
    return Ending::kNoResult;
  }
  PhaseTimer decode("handover-decode", ap->apipaddress);
  bool decoded = or_exit_out_of_memory(
      kOutOfMemory, [&] { return decode_result(bytes, ap, outcome, log_texts); });
  if (!decoded) {
    *why = "gave a result that could not be read";
    return Ending::kNoResult;
  }
  return Ending::kResult;
}
