#include "agent/collector.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"

namespace {

// The result travels as a flat byte string: numbers as 4 bytes in this
// machine's order (parent and child are the same program), texts as their
// length and bytes.
class Writer {
 public:
  void number(int32_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(const std::string& value) {
    number(static_cast<int32_t>(value.size()));
    bytes_ += value;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what Writer wrote; every read is checked against what is left, so a
// short result (a child that ended early) is refused, never overrun.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool number(int32_t* value) {
    if (bytes_.size() - at_ < sizeof *value) return false;
    std::memcpy(value, bytes_.data() + at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  bool number(int16_t* value) {
    int32_t wide = 0;
    if (!number(&wide)) return false;
    *value = static_cast<int16_t>(wide);
    return true;
  }
  bool flag(bool* value) {
    int32_t wide = 0;
    if (!number(&wide)) return false;
    *value = wide != 0;
    return true;
  }
  bool text(std::string* value) {
    int32_t length = 0;
    if (!number(&length) || length < 0 || bytes_.size() - at_ < static_cast<size_t>(length)) {
      return false;
    }
    value->assign(bytes_, at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// The record's polled fields, in one order for both directions.
std::array<std::string*, 6> polled_texts(ap_entry* ap) {
  return {&ap->apmacaddress, &ap->radio1macaddr, &ap->radio2macaddr,
          &ap->apuptime,     &ap->model,         &ap->firmwareversion};
}
std::array<int16_t*, 7> polled_numbers(ap_entry* ap) {
  return {&ap->radio1channel,     &ap->radio2channel, &ap->radio1ccktxlevel,
          &ap->radio1ofdmtxlevel, &ap->radio2txlevel, &ap->radio1clienttxlevel,
          &ap->radio2clienttxlevel};
}

// The SNMP part of the turn, as poll_all_aps takes it in the parent.
PollOutcome poll_access_point(ap_entry* ap) {
  netsnmp_session* session = open_ap_session(ap);
  if (session == nullptr) return PollOutcome::kNoSession;
  if (!get_ap_status(ap, session)) {
    close_ap_session(session);
    return PollOutcome::kNoStatus;
  }
  walk_client_table(session);
  get_client_details(ap, session);
  close_ap_session(session);
  return PollOutcome::kCollected;
}

std::string encode_result(ap_entry* ap, PollOutcome outcome,
                          const std::vector<std::string>& log_texts) {
  Writer out;
  out.number(static_cast<int32_t>(outcome));
  out.number(static_cast<int32_t>(log_texts.size()));
  for (const std::string& text : log_texts) out.text(text);
  for (std::string* text : polled_texts(ap)) out.text(*text);
  for (int16_t* number : polled_numbers(ap)) out.number(*number);
  out.number(node_count);
  const node_entry* node = node_list;
  for (int32_t i = 0; i < node_count && node != nullptr; ++i, node = node->next) {
    for (const std::string* text : {&node->clientname, &node->clientmacaddress, &node->ssid,
                                    &node->clientipaddress, &node->oid_suffix}) {
      out.text(*text);
    }
    for (int32_t number : {node->apinterface, node->clientuptime, node->rssi, node->snr,
                           node->datarate, node->dups, node->retries, node->fails,
                           static_cast<int32_t>(node->details_read)}) {
      out.number(number);
    }
  }
  return out.bytes();
}

// Rebuilds node_list in the child's order: the first node read was at the
// cursor, and appending after the last one leaves the cursor on the last, so
// the cursor is moved on once to the first again.
bool decode_result(const std::string& bytes, ap_entry* ap, PollOutcome* outcome,
                   std::vector<std::string>* log_texts) {
  assert(node_list == nullptr && node_count == 0 && "the clients of one access point at a time");
  Reader in(bytes);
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
  bool ok = true;
  for (std::string* text : polled_texts(&polled)) ok = ok && in.text(text);
  for (int16_t* number : polled_numbers(&polled)) ok = ok && in.number(number);
  int32_t count = 0;
  if (!ok || !in.number(&count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    new_node_entry();
    node_entry* node = node_list;
    ok = in.text(&node->clientname) && in.text(&node->clientmacaddress) && in.text(&node->ssid) &&
         in.text(&node->clientipaddress) && in.text(&node->oid_suffix) &&
         in.number(&node->apinterface) && in.number(&node->clientuptime) &&
         in.number(&node->rssi) && in.number(&node->snr) && in.number(&node->datarate) &&
         in.number(&node->dups) && in.number(&node->retries) && in.number(&node->fails) &&
         in.flag(&node->details_read);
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
  for (size_t i = 0; i < polled_texts(ap).size(); ++i) {
    *polled_texts(ap)[i] = std::move(*polled_texts(&polled)[i]);
  }
  for (size_t i = 0; i < polled_numbers(ap).size(); ++i) {
    *polled_numbers(ap)[i] = *polled_numbers(&polled)[i];
  }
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

// The child's whole life. It ends with _exit: the parent's database
// connection and buffered output are not the child's to close or flush.
[[noreturn]] void run_child(const ap_entry& inventory, int to_parent) {
  std::vector<std::string> log_texts;
  divert_log_rows(&log_texts);
  std::string result = or_exit_out_of_memory(kOutOfMemory, [&] {
    ap_entry ap;
    static_cast<ap_credentials&>(ap) = inventory;
    PollOutcome outcome = poll_access_point(&ap);
    return encode_result(&ap, outcome, log_texts);
  });
  _exit(write_all(to_parent, result) ? 0 : 1);
}

}  // namespace

BackgroundPoll::BackgroundPoll(const ap_entry& ap) {
  int fds[2];
  if (pipe(fds) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    close(fds[0]);
    run_child(ap, fds[1]);
  }
  close(fds[1]);
  if (child_ < 0) {
    close(fds[0]);
    return;
  }
  from_child_ = fds[0];
}

BackgroundPoll::~BackgroundPoll() {
  if (from_child_ >= 0) close(from_child_);
  if (child_ > 0) {
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool BackgroundPoll::finish(ap_entry* ap, PollOutcome* outcome,
                            std::vector<std::string>* log_texts) {
  if (child_ <= 0) return false;
  std::string bytes;
  bool received = read_all(from_child_, &bytes);
  close(from_child_);
  from_child_ = -1;
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return or_exit_out_of_memory(kOutOfMemory,
                               [&] { return decode_result(bytes, ap, outcome, log_texts); });
}
