// A test whose working directory is bin/ of a fresh installation tree, so
// that the agent's settings file is that tree's conf/quorvaneagent.conf.
#ifndef QUORVANE_TESTS_AGENT_SETTINGS_TREE_H_
#define QUORVANE_TESTS_AGENT_SETTINGS_TREE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/settings_file.h"
#include "tests/support/process.h"

namespace qtest {

class SettingsTree : public ::testing::Test {
 protected:
  // Variables of the agent's settings that a test's environment may hold;
  // each test starts without them.
  virtual std::vector<const char*> variables() const {
    return {"QUORVANE_DB_DRIVER", "QUORVANE_DB_NAME", "QUORVANE_DB_USER", "QUORVANE_DB_PASSWORD"};
  }
  void SetUp() override {
    for (const char* name : variables()) unsetenv(name);
    mkdir(tree_.file("bin").c_str(), 0755);
    mkdir(tree_.file("conf").c_str(), 0755);
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(tree_.file("bin").c_str()), 0);
    forget_settings_file();
  }
  void TearDown() override {
    forget_settings_file();
    ASSERT_EQ(chdir(previous_), 0);
  }
  void write_settings(const std::string& text) {
    write_file(tree_.file("conf/quorvaneagent.conf"), text);
  }

  TempDir tree_;
  char previous_[4096];
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_AGENT_SETTINGS_TREE_H_
