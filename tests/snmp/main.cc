// The SNMP library reads its configuration and keeps its persistent state
// (version 3 engine boots) in places that belong to the user running the
// tests; point both at private, empty directories so that no user's files
// change what a test sees, and load no MIB files (all texts are numeric).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qtest::TempDir config;
  qtest::TempDir state;
  setenv("SNMPCONFPATH", config.path().c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", state.path().c_str(), 1);
  setenv("MIBS", "", 1);
  return RUN_ALL_TESTS();
}
