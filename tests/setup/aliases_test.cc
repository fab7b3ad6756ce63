// The database alias file: written anew with the one alias line.
#include <gtest/gtest.h>

#include <string>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

// Runs the installation's program once with no alias file and once over a file of three old lines.
// Each time the result must be exactly one alias line naming the database under the installation
// root, with no trailing newline and no backup file left.
TEST(Aliases, OneLineWithoutTerminatorReplacingOldContent) {
  for (const char* old : {"",
                          "old = /somewhere/else.fdb\nsecond = line\n"
                          "third\n"}) {
    SCOPED_TRACE(old);
    Installation inst;
    // The empty case writes no file beforehand.
    if (*old) write_file(inst.aliases(), old);
    RunResult r = inst.run();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string aliases = read_file(inst.aliases());
    EXPECT_EQ(aliases, "quorvanemonitor = " + inst.root() + "/quorvanemonitor.fdb");
    EXPECT_EQ(aliases.find('\n'), std::string::npos);
    EXPECT_FALSE(file_exists(inst.aliases() + ".bak")) << "the alias file has no backup";
  }
}

}  // namespace
}  // namespace qtest
