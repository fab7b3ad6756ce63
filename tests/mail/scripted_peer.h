// A scripted SMTP peer for tests: one thread that listens on 127.0.0.1 (a
// port the kernel picks), takes one connection and plays a script of
// replies and reads, recording every line the client sends.
#ifndef QUORVANE_TESTS_MAIL_SCRIPTED_PEER_H_
#define QUORVANE_TESTS_MAIL_SCRIPTED_PEER_H_

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smtptest {

struct Step {
  enum Kind {
    kSend,      // send text in one piece
    kPause,     // wait `millis`
    kRead,      // read one line
    kReadData,  // read lines up to and including the lone "." line
    kClose,     // close the connection (FIN)
    kReset,     // close the connection with a reset (RST)
  };
  Kind kind;
  std::string text;
  int millis = 0;
};

inline Step Send(std::string text) { return {Step::kSend, std::move(text)}; }
inline Step Pause(int millis) { return {Step::kPause, {}, millis}; }
inline Step Read() { return {Step::kRead, {}}; }
inline Step ReadData() { return {Step::kReadData, {}}; }
inline Step Close() { return {Step::kClose, {}}; }
inline Step Reset() { return {Step::kReset, {}}; }

// Reads one line and answers it with reply.
std::vector<Step> Answer(const std::string& reply);

class ScriptedPeer {
 public:
  // Starts listening (on port, or one the kernel picks when it is 0) and
  // playing at once; throws std::runtime_error when it cannot listen. Every
  // wait (accept, read) gives up after `limit`, so a test that goes wrong
  // cannot hang.
  explicit ScriptedPeer(std::vector<Step> script, int port = 0,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Stops the script where it is, closes everything and joins the thread.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }

  // Waits for the script to end (bounded by its limits) and returns the
  // lines received, each with its line end.
  std::vector<std::string> finish();
  // What went wrong in the script ("" when it ran to its end).
  std::string failure();

 private:
  void play();
  bool read_line(std::string* line);
  // Waits up to millis for fd to have events; false on time-out or stop.
  bool wait(int fd, short events, int millis);

  std::vector<Step> script_;
  std::chrono::milliseconds limit_;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};  // a pipe the destructor writes to end any wait
  std::string pending_;     // received bytes not yet split into lines
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace smtptest

#endif  // QUORVANE_TESTS_MAIL_SCRIPTED_PEER_H_
