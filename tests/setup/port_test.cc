// The port argument: which arguments set which port, and which are refused
// before anything is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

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
      {{"123456"}, 80},  // six characters: ignored without a message
      {{"80a80a"}, 80},  // ignored too, non-digits and all
      {{"99999"}, 99999},
      {{"0"}, 0},
      {{"080"}, 80},
      {{""}, 80},
      {{"8081", "extra", "args"}, 8081},  // only the first argument counts
  };
  for (const PortCase& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "'" + a + "' ";
    SCOPED_TRACE("arguments " + label);
    Installation inst;
    auto before = inst.snapshot();
    RunResult r = inst.run(c.args);
    if (c.port < 0) {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, "Incorrect argument for port.\n");
      EXPECT_EQ(inst.snapshot(), before) << "a refused port must leave every file alone";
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
