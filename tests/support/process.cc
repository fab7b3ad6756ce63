/*
 * Runs child programs for tests in two ways: to completion, with both output streams captured
 * under a deadline, or in the background, with output sent to files. It also inspects processes
 * through /proc, picks loopback ports, and reads and writes files. Both ways fork and call
 * exec_child, which applies the RunOptions working directory and environment before execv. run()
 * owns its child from fork to waitpid. Background owns its child until stop() reaps it and sets
 * pid_ to -1.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qtest {

std::string source_dir() { return QUORVANE_SOURCE_DIR; }
std::string binary_dir() { return QUORVANE_BINARY_DIR; }

TempDir::TempDir() {
  char pattern[] = "/tmp/quorvane-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Servers running as other users (firebird, nobody) read and write here.
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Applies the options in the child, then executes argv; never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
    std::perror("chdir");
    // The child uses _exit rather than exit, so the forked copy runs none of the parent's atexit
    // handlers, such as the one in database.cc that removes the lock directory.
    _exit(127);
  }
  for (const auto& name : options.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror(args[0]);
  _exit(127);
}

void fill_status(int status, RunResult* result) {
  // A child ended by a signal leaves exit_status at -1 and sets signal instead.
  if (WIFEXITED(status)) result->exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors out of the program that is run. The three ends the child
  // keeps are the dup2 copies, which do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    exec_child(argv, options);
  }
  // The parent must drop the child's ends, or its reads would never see end of file once the child
  // closes its output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Standard input is written whole up front; the tests pass small texts.
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty()) {
    ssize_t ignored = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  // Each stream counts as open until a read gives 0 (end of file) or an error. The loop ends when
  // both streams are closed or the deadline passes.
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // An interrupted poll goes round again with the time left recomputed; any other error stops
    // reading.
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // A child that closed its streams but lingers gets the rest of its time.
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // With the default 60 s, a child that closes both streams after 10 s but keeps running is
    // checked every 10 ms for the remaining 50 s. It is then killed and waited for.
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  fill_status(status, &result);
  return result;
}

Background::Background(const std::vector<std::string>& argv, const RunOptions& options,
                       const std::string& out_file, const std::string& err_file) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Its own process group, so that stop() also reaches its children.
    setpgid(0, 0);
    int null_in = open("/dev/null", O_RDONLY);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_in < 0 || out < 0 || err < 0) _exit(127);
    dup2(null_in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    exec_child(argv, options);
  }
  // The group is set in both child and parent, so it is in place whichever runs first, and an
  // early stop() already reaches the whole group.
  setpgid(pid_, pid_);
}

Background::~Background() { stop(); }

bool Background::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // This reaps the child, so stop() finds pid_ at -1 afterwards and does nothing.
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Background::stop() {
  if (pid_ <= 0) return;
  // The signals go to the group and to the child itself. The child gets up to 100 × 20 ms = 2 s to
  // end before SIGKILL and a blocking waitpid.
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (!running()) return;
    usleep(20000);
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<pid_t> thread_ids(pid_t pid) {
  std::vector<pid_t> threads;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return threads;
  while (const dirent* entry = readdir(tasks)) {
    // Every name in the directory other than . and .. is a numeric thread id.
    if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  closedir(tasks);
  std::sort(threads.begin(), threads.end());
  return threads;
}

std::vector<pid_t> child_pids(pid_t pid) {
  // This reads the children file of the main thread, whose id equals pid. A missing file gives an
  // empty list.
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  pid_t child;
  while (file >> child) children.push_back(child);
  return children;
}

bool process_running(pid_t pid) {
  // Signal 0 only checks that the process exists; a zombie still passes, hence the state check.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // The third field of stat is the state; Z is a zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field != "Z";
}

long reaped_children_faults(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return -1;
  // The command name in parentheses may hold blanks; the fields after it
  // are state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt.
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 9 && fields >> field; ++i) {
  }
  if (!fields) return -1;
  return std::stol(field);
}

namespace {

// A socket bound to a port of 127.0.0.1 the system chose; *port receives it.
int bind_any_port(bool udp, int* port) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int free_port(bool udp) {
  int port = 0;
  // Closing the socket at once frees the port for the caller's server; nothing holds it from here
  // on.
  close(bind_any_port(udp, &port));
  return port;
}

ReservedPort::ReservedPort(bool udp) { fd_ = bind_any_port(udp, &port_); }

ReservedPort::~ReservedPort() { close(fd_); }

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // This check catches both a file that could not be opened and a failed write.
  if (!file) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow a final symbolic link, so a link whose target is missing still counts as
  // existing.
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace qtest
