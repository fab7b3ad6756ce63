// The main of test programs whose processes open one database embedded at
// the same time (the test itself, the agent's workers, the console): they
// share the file through Firebird's SuperClassic mode, selected by a root set
// before anything loads the engine, which the processes it starts inherit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qtest::RunResult root = qtest::run({qtest::source_dir() + "/scripts/fb-shared-root"});
  if (root.exit_status != 0) {
    fprintf(stderr, "scripts/fb-shared-root failed: %s\n", root.err.c_str());
    return 1;
  }
  std::string path = root.out.substr(0, root.out.find('\n'));
  setenv("FIREBIRD", path.c_str(), 1);
  return RUN_ALL_TESTS();
}
