// The services entry: added at the end when no line begins with its name,
// otherwise the file is left exactly as it was; no backup stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

struct ServicesCase {
  const char* name;
  std::string before;
  std::string after;  // the file after a successful run
};

TEST(Services, EntryAddedOrFound) {
  const std::string entry = kServicesEntry;
  const std::string present =
      std::string(kServices) + "gds_db\t\t3050/tcp\t\t# InterBase\n" + "afterwards\t1/udp\n";
  const std::string long_line = "#" + std::string(510, '-') + "gds_db in a long comment\n";
  const ServicesCase cases[] = {
      {"absent", kServices, std::string(kServices) + entry},
      {"last line without a line feed", "ftp\t\t21/tcp", "ftp\t\t21/tcp\n" + entry},
      {"empty file", "", entry},
      {"present, with lines after it", present, present},
      {"present as the last line without a line feed", "a 1/tcp\ngds_db 3050/tcp",
       "a 1/tcp\ngds_db 3050/tcp"},
      {"present as a longer name", "gds_dbx 1/tcp\n", "gds_dbx 1/tcp\n"},
      {"indented, so absent", "  gds_db 3050/tcp\n", "  gds_db 3050/tcp\n" + entry},
      {"other case, so absent", "GDS_DB 3050/tcp\n", "GDS_DB 3050/tcp\n" + entry},
      {"only inside a long line, so absent", long_line, long_line + entry},
      {"zero bytes and carriage returns are copied", std::string("a\0b\r\nc\r\n", 8),
       std::string("a\0b\r\nc\r\n", 8) + entry},
  };
  for (const ServicesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    write_file(inst.services(), c.before);
    RunResult r = inst.run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(inst.services()), c.after);
    EXPECT_FALSE(file_exists(inst.services_backup()));
  }
}

// A file with the entry is not rewritten at all: it stays the same file.
TEST(Services, PresentEntryLeavesTheSameFile) {
  Installation inst;
  write_file(inst.services(), "gds_db 3050/tcp\n");
  chmod(inst.services().c_str(), 0640);
  struct stat before;
  ASSERT_EQ(stat(inst.services().c_str(), &before), 0);
  RunResult r = inst.run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct stat after;
  ASSERT_EQ(stat(inst.services().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// The services file written anew keeps the access mode of the old one, so
// that it stays readable to everyone whatever the caller's umask.
TEST(Services, AccessModeIsKept) {
  Installation inst;
  chmod(inst.services().c_str(), 0644);
  RunResult r = inst.run_argv({"/bin/sh", "-c", "umask 077; exec \"$0\"", inst.program()},
                              inst.root() + "/bin");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(read_file(inst.services()), std::string(kServices) + kServicesEntry);
  struct stat st;
  ASSERT_EQ(stat(inst.services().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A backup left by an earlier interrupted run is replaced, and then goes.
TEST(Services, StaleBackupIsRemoved) {
  Installation inst;
  write_file(inst.services_backup(), "stale\n");
  RunResult r = inst.run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(inst.services()), std::string(kServices) + kServicesEntry);
  EXPECT_FALSE(file_exists(inst.services_backup()));
}

}  // namespace
}  // namespace qtest
