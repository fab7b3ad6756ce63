// The daemon between cycles: its child that takes apply-now requests is
// attached to the database only while it looks, so that an embedded
// database in Firebird's default mode, which admits one process at a time,
// is free for another program (the configurator, the console, a person's
// isql) for the rest of the pause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/snmpsim.h"

namespace {

using namespace std::chrono_literals;
using e2e::Access;
using e2e::AgentTree;

// Whether the process has the file open, from its descriptors in /proc.
bool has_open(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

TEST(PauseTest, AnotherProcessOpensAnEmbeddedDatabaseWhileTheDaemonPauses) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  e2e::add_to_inventory(db, e2e::v2c_ap(e2e::kAp1Mac, sim->address()));
  AgentTree agent(db, Access::kEmbedded);
  agent.set_env("QUORVANE_LEVEL_CHECK_INTERVAL", "1");
  ASSERT_GT(agent.start_daemon(), 0);

  // The readings counted from this process in two different pauses. In
  // each, the child of the pause is first seen with the file open (a look)
  // and then, still running, with the file closed again; the count is taken
  // whole while that same child runs, so no worker started meanwhile.
  std::vector<int> counts;
  std::string refusal;
  pid_t counted_in = -1;
  pid_t looked_in = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (counts.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    usleep(5000);
    const pid_t pause = agent.pause_child();
    if (pause < 0 || pause == counted_in) continue;
    if (has_open(pause, db.path())) {
      looked_in = pause;
      continue;
    }
    if (looked_in != pause) continue;
    try {
      const int count = std::stoi(db.scalar("SELECT COUNT(*) FROM signals"));
      if (agent.pause_child() == pause) {
        counts.push_back(count);
        counted_in = pause;
      }
    } catch (const std::runtime_error& error) {
      // The child's next look came first.
      refusal = error.what();
    }
  }
  ASSERT_EQ(counts.size(), 2u) << "pauses with the file free after a look: too few; the last refusal: " << refusal << "\n" << agent.err();
  // The cycle between the two pauses reached the file after this process
  // let it go, and stored the access point's readings.
  EXPECT_GT(counts[1], counts[0]) << agent.err();
}

}  // namespace
