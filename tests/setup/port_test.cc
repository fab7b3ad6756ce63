// The command line: which arguments set which port, which ask for the usage
// and which are refused, both before anything is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

// The usage, as --help prints it.
std::string usage() {
  Installation inst;
  RunResult r = inst.run({"--help"});
  EXPECT_EQ(r.exit_status, 0);
  return r.out;
}

// A request for help prints the usage and changes nothing, also where the
// program could not take an installation root from its path.
TEST(Port, HelpPrintsTheUsageAndTouchesNothing) {
  for (const char* arg : {"-h", "--help"}) {
    SCOPED_TRACE(arg);
    Installation inst;
    auto before = inst.snapshot();
    RunResult r = inst.run({arg});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: quorvanesetup [port]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
    EXPECT_EQ(inst.snapshot(), before);

    RunResult elsewhere =
        inst.run_argv({"/bin/bash", "-c", "exec -a /q \"$0\" --help", inst.program()}, inst.temp());
    EXPECT_EQ(elsewhere.exit_status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, r.out);
    EXPECT_EQ(inst.snapshot(), before);
  }
}

struct PortCase {
  std::vector<std::string> args;
  int port;  // -1: refused
};

TEST(Port, ArgumentTable) {
  const PortCase cases[] = {
      {{}, 80},
      {{"8080"}, 8080},
      {{"80a"}, -1},
      {{"a"}, -1},
      {{"-1"}, -1},
      {{" 80"}, -1},
      {{"123456"}, -1},  // six digits are no port
      {{"80a80a"}, -1},
      {{"-help"}, -1},
      {{"99999"}, 99999},
      {{"0"}, 0},
      {{"080"}, 80},
      {{""}, 80},
      {{"8081", "extra"}, -1},  // a second argument is never ignored
      {{"8081", "-h"}, -1},
  };
  for (const PortCase& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "'" + a + "' ";
    SCOPED_TRACE("arguments " + label);
    Installation inst;
    auto before = inst.snapshot();
    RunResult r = inst.run(c.args);
    if (c.port < 0) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, "Incorrect argument for port.\n" + usage());
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(inst.snapshot(), before) << "a refused argument must leave every file alone";
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::string conf = read_file(inst.httpd());
    EXPECT_EQ(conf, expected_httpd_conf(inst.root(), c.port));
  }
}

}  // namespace
}  // namespace qtest
