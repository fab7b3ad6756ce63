// quorvaneagent as a user starts it: the argument check, set mode and
// daemon mode, with a database that cannot be reached.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

// The test build of the agent pauses QUORVANE_TEST_POLL_INTERVAL seconds.
const std::string kAgent = qtest::binary_dir() + "/tests/bin/quorvaneagent-fast";
constexpr const char kUnreachableHeader[] =
    "\nThe driver reported the following diagnostics while running SQLDriverConnect\n\n";

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// An installation root: <root>/bin is the working directory, <root>/logs
// takes the pid file. The database named in the environment does not exist.
class AgentTree {
 public:
  explicit AgentTree(bool with_logs = true) {
    mkdir(bin().c_str(), 0755);
    if (with_logs) mkdir(logs().c_str(), 0755);
  }
  ~AgentTree() {
    for (pid_t supervisor : supervisors_) stop(supervisor);
  }

  std::string bin() const { return root_.file("bin"); }
  std::string logs() const { return root_.file("logs"); }
  std::string pid_file() const { return logs() + "/quorvaneagent.pid"; }
  std::string out() const { return qtest::read_file(root_.file("out")); }
  std::string err() const { return qtest::read_file(root_.file("err")); }

  qtest::RunOptions options() const {
    qtest::RunOptions options;
    options.cwd = bin();
    options.env = {{"QUORVANE_DB_NAME", root_.file("missing/quorvanemonitor.fdb")},
                   {"QUORVANE_DB_USER", "quorvaneagent"},
                   {"QUORVANE_DB_PASSWORD", ""}};
    options.timeout = 30s;
    return options;
  }

  // Runs the agent with its streams in files, as a shell user would with
  // redirections; the launcher's status comes back while the supervisor,
  // which keeps those streams, goes on.
  int start(const std::string& argument) {
    std::string command = "exec '" + kAgent + "' '" + argument + "' >>'" + root_.file("out") +
                          "' 2>>'" + root_.file("err") + "'";
    qtest::RunResult result = qtest::run({"/bin/sh", "-c", command}, options());
    EXPECT_FALSE(result.timed_out) << "the launcher did not return";
    return result.exit_status;
  }

  pid_t pid_in_file() const {
    std::string text = qtest::read_file(pid_file());
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  void watch(pid_t supervisor) { supervisors_.insert(supervisor); }

  // Ends a supervisor and the worker it may be waiting for.
  static void stop(pid_t supervisor) {
    std::vector<pid_t> workers = qtest::child_pids(supervisor);
    kill(supervisor, SIGKILL);
    for (pid_t worker : workers) kill(worker, SIGKILL);
    qtest::wait_until([&] { return !qtest::process_running(supervisor); }, 5s);
  }

 private:
  qtest::TempDir root_;
  std::set<pid_t> supervisors_;
};

TEST(AgentArguments, AnythingButOneKnownOptionEndsSilentlyWithOne) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-x"}, {"s"}, {"-"}, {""}, {"-p", "anything"}, {"-s", "-p"}, {"--set"}, {"p"}};
  AgentTree tree;
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {kAgent};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qtest::RunResult result = qtest::run(argv, tree.options());
    std::string shown = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.exit_status, 1) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, "") << shown;
  }
  EXPECT_FALSE(qtest::file_exists(tree.pid_file()));
}

TEST(AgentSetMode, UnreachableDatabasePrintsDiagnosticsAndEndsWithOne) {
  AgentTree tree;
  // Every argument that begins with -s selects set mode, even one with a p.
  for (const char* argument : {"-s", "-set", "-sp"}) {
    qtest::RunResult result = qtest::run({kAgent, argument}, tree.options());
    EXPECT_EQ(result.exit_status, 1) << argument;
    EXPECT_EQ(result.err.rfind(kUnreachableHeader, 0), 0u) << argument << ": " << result.err;
    // The driver's records: caption, then state:record:native:message.
    EXPECT_EQ(result.out.rfind("SQLDriverConnect\n", 0), 0u) << argument << ": " << result.out;
    EXPECT_NE(result.out.find(":1:"), std::string::npos) << result.out;
    EXPECT_FALSE(qtest::file_exists(tree.pid_file())) << "set mode writes no pid file";
  }
}

TEST(AgentDaemonMode, LauncherReturnsAndSupervisorCyclesAgainstUnreachableDatabase) {
  for (const char* argument : {"-p", "-pxyz"}) {
    AgentTree tree;
    ASSERT_EQ(tree.start(argument), 0) << argument;
    // A service manager reads the file the moment the launcher has ended.
    pid_t supervisor = tree.pid_in_file();
    ASSERT_GT(supervisor, 0) << "the launcher returned before the pid file was written";
    tree.watch(supervisor);
    // Two cycles, each printing the connection diagnostics, a poll interval apart.
    // Each worker prints the header to standard error, then its records to
    // standard output.
    ASSERT_TRUE(qtest::wait_until(
        [&] {
          return count_of(tree.err(), kUnreachableHeader) >= 2 &&
                 count_of(tree.out(), "SQLDriverConnect\n") >= 2;
        },
        20s))
        << tree.err() << tree.out();
    // The file names the supervisor: it outlives the cycles and the launcher.
    EXPECT_TRUE(qtest::process_running(supervisor));
    EXPECT_EQ(qtest::read_file(tree.pid_file()), std::to_string(supervisor))
        << "a bare decimal id without a line end";
  }
}

TEST(AgentDaemonMode, SecondStartIsRefusedWhileSupervisorRunsAndReplacesEndedOne) {
  AgentTree tree;
  ASSERT_EQ(tree.start("-p"), 0);
  ASSERT_TRUE(qtest::wait_until([&] { return tree.pid_in_file() > 0; }, 10s));
  pid_t first = tree.pid_in_file();
  tree.watch(first);

  EXPECT_EQ(tree.start("-p"), 1) << "a second supervisor would store every reading twice";
  EXPECT_NE(tree.err().find("already running as process " + std::to_string(first)),
            std::string::npos)
      << tree.err();
  EXPECT_EQ(tree.pid_in_file(), first);
  EXPECT_TRUE(qtest::process_running(first));

  // Once the supervisor has ended, its pid file no longer holds a start back.
  AgentTree::stop(first);
  ASSERT_EQ(tree.start("-p"), 0);
  ASSERT_TRUE(qtest::wait_until(
      [&] { return tree.pid_in_file() > 0 && tree.pid_in_file() != first; }, 10s));
  pid_t second = tree.pid_in_file();
  tree.watch(second);
  EXPECT_TRUE(qtest::process_running(second));
  EXPECT_EQ(qtest::read_file(tree.pid_file()), std::to_string(second))
      << "the shorter id of the new supervisor leaves nothing of the old one";
}

TEST(AgentDaemonMode, MissingLogsDirectoryStopsSupervisorBeforeAnyCycle) {
  // The supervisor outlives the launcher. As a subreaper this test inherits
  // it, so it can wait for its end rather than wait a while for a cycle.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  AgentTree tree(/*with_logs=*/false);
  EXPECT_EQ(tree.start("-p"), 1) << "a supervisor that cannot take the pid file is a failed start";
  // Its message is written before the launcher returns.
  EXPECT_EQ(tree.err(), "Unable to open the pid file ../logs/quorvaneagent.pid for writing.\n");
  int status = 0;
  bool ended = qtest::wait_until([&] { return waitpid(-1, &status, WNOHANG) > 0; }, 10s);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the supervisor did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(tree.out(), "") << "no cycle ran";
}

}  // namespace
