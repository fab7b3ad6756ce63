// How the installation root is found from the path the program is started
// by, and the roots that are refused before anything is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

// The root the run wrote into the web server file and the alias file.
void expect_root(const Installation& inst, const std::string& root) {
  const std::string conf = read_file(inst.httpd());
  EXPECT_EQ(directive_value(conf, "ServerRoot "), "\"" + root + "\"");
  EXPECT_EQ(directive_value(conf, "DocumentRoot "), "\"" + root + "/htdocs\"");
  EXPECT_EQ(read_file(inst.aliases()), "quorvanemonitor = " + root + "/quorvanemonitor.fdb");
}

TEST(Root, FromEveryWayOfStartingTheProgram) {
  struct Case {
    const char* cwd;      // relative to the root; "" for the temporary directory
    const char* program;  // the path the program is started by
  };
  const Case cases[] = {
      {"bin", "./quorvanesetup"},          {"bin", "quorvanesetup"},
      {".", "bin/quorvanesetup"},          {"conf", "../bin/quorvanesetup"},
      {"conf", "..//bin/./quorvanesetup"}, {"bin", "../conf/../bin/quorvanesetup"},
      {"", "QM/bin/quorvanesetup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("started as ") + c.program + " in " + c.cwd);
    Installation inst;
    const std::string cwd = *c.cwd ? inst.root() + "/" + c.cwd : inst.temp();
    RunResult r = inst.run_argv({c.program}, cwd);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_root(inst, inst.root());
  }
}

TEST(Root, AbsolutePathAndRootWithBlanks) {
  Installation inst("Quorvane Monitor 1.0");
  RunResult r = inst.run({}, "/");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  expect_root(inst, inst.root());
}

// A root reached through a symbolic link is written as the path the program
// was started by, not where the link leads.
TEST(Root, LinksAreNotResolved) {
  Installation inst;
  const std::string link = inst.temp() + "/current";
  std::filesystem::create_directory_symlink(inst.root(), link);
  RunResult r = inst.run_argv({link + "/bin/quorvanesetup"}, inst.temp());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  expect_root(inst, link);
}

// The longest root whose alias line fits its 511 characters works; one
// character more is refused rather than cut into another file's name.
TEST(Root, LongestRootAndOneMore) {
  const std::size_t longest = 511 - std::string("quorvanemonitor = /quorvanemonitor.fdb").size();
  {
    Installation inst(longest);
    ASSERT_EQ(inst.root().size(), longest);
    RunResult r = inst.run();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_root(inst, inst.root());
  }
  {
    Installation inst(longest + 1);
    auto before = inst.snapshot();
    RunResult r = inst.run();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("is too long"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(inst.root()), std::string::npos) << r.err;
    EXPECT_EQ(inst.snapshot(), before);
  }
}

TEST(Root, ProgramPathLongerThanItsBuffer) {
  Installation inst(std::size_t{500});  // the program path has 518 characters
  auto before = inst.snapshot();
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is longer than 511 characters"), std::string::npos) << r.err;
  EXPECT_EQ(inst.snapshot(), before);
}

// The program name as started is whatever its caller puts first in the
// argument vector; bash's exec -a sets it.
RunResult run_as(const Installation& inst, const std::string& argv0) {
  return inst.run_argv({"/bin/bash", "-c", "exec -a \"$1\" \"$0\"", inst.program(), argv0},
                       inst.root() + "/bin");
}

TEST(Root, ProgramPathTooShortForARoot) {
  for (const char* argv0 : {"/q", "/ab/quorvanesetup", "/tmp/"}) {
    SCOPED_TRACE(argv0);
    Installation inst;
    auto before = inst.snapshot();
    RunResult r = run_as(inst, argv0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(inst.snapshot(), before);
  }
}

TEST(Root, EmptyProgramPath) {
  Installation inst;
  auto before = inst.snapshot();
  RunResult r = run_as(inst, "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Could not find the full path"), std::string::npos) << r.err;
  EXPECT_EQ(inst.snapshot(), before);
}

// Where '/' separates, a backslash is an ordinary character of a name and
// is written as it stands.
TEST(Root, BackslashInARootNameStays) {
  Installation inst("Quorvane\\Monitor");
  RunResult r = inst.run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_NE(inst.root().find('\\'), std::string::npos);
  expect_root(inst, inst.root());
}

// A line break or a double quote in the root would break the lines it is
// written into.
TEST(Root, RootThatTheFilesCannotCarry) {
  for (const char* name : {"Q\"M", "Q\nM", "Q\rM"}) {
    SCOPED_TRACE(name);
    Installation inst(name);
    auto before = inst.snapshot();
    RunResult r = inst.run();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("line break or a double quote"), std::string::npos) << r.err;
    EXPECT_EQ(inst.snapshot(), before);
  }
}

}  // namespace
}  // namespace qtest
