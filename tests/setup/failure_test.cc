// Failed updates: the message names the verb, the file and the system's
// reason, the run ends with status 1 at the first failure, later updates do
// not run, what the earlier ones changed stays changed, and a file that was
// being rewritten is back as it was. Directories stand where files are
// expected, since permissions stop no one running as root; resource limits
// and a small tmpfs make writes fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/setup/installation.h"

namespace fs = std::filesystem;

namespace qtest {
namespace {

// A directory with something in it, so that it cannot be removed as a file.
void make_full_directory(const std::string& path) {
  fs::create_directory(path);
  write_file(path + "/keep", "kept\n");
}

std::string io_message(const std::string& verb, const std::string& path, const char* reason) {
  return "\n\nCould not " + verb + " the file '" + path + "': " + reason + ".\n\n";
}

// Runs the program with a file size limit of 1024 bytes: longer writes fail.
RunResult run_with_small_files(const Installation& inst) {
  return inst.run_argv(
      {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\"", inst.program()},
      inst.root() + "/bin");
}

// The two files the configurator rewrites in place behind a backup, and
// what a failure while rewriting each leaves of the other updates: the web
// server file comes first (nothing after it runs), the services file last
// (the web server file and the alias file stay updated).
struct RewrittenFile {
  const char* name;
  std::string (Installation::*file)() const;
  std::string (Installation::*backup)() const;
  const char* original;
  void (*check_other_updates)(const Installation& inst);
};

void PrintTo(const RewrittenFile& target, std::ostream* out) { *out << target.name; }

// Every run of these cases asks for this port.
constexpr int kPort = 8080;

const RewrittenFile kRewrittenFiles[] = {
    {"WebServerFile", &Installation::httpd, &Installation::httpd_backup, kHttpdConf,
     [](const Installation& inst) {
       EXPECT_FALSE(file_exists(inst.aliases())) << "no later update ran";
       EXPECT_EQ(read_file(inst.services()), kServices);
       EXPECT_FALSE(file_exists(inst.services_backup()));
     }},
    {"ServicesFile", &Installation::services, &Installation::services_backup, kServices,
     [](const Installation& inst) {
       EXPECT_EQ(read_file(inst.httpd()), expected_httpd_conf(inst.root(), kPort))
           << "earlier updates stay";
       EXPECT_EQ(read_file(inst.aliases()), inst.alias_line());
     }},
};

class RewriteFailure : public ::testing::TestWithParam<RewrittenFile> {
 protected:
  std::string file() const { return (inst_.*GetParam().file)(); }
  std::string backup() const { return (inst_.*GetParam().backup)(); }
  RunResult run() const { return inst_.run({std::to_string(kPort)}); }

  Installation inst_;
};

TEST_P(RewriteFailure, FileMissing) {
  fs::remove(file());
  RunResult r = run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("rename", file(), "No such file or directory"));
  EXPECT_FALSE(file_exists(file()));
  EXPECT_FALSE(file_exists(backup()));
  GetParam().check_other_updates(inst_);
}

TEST_P(RewriteFailure, BackupCannotBeRemoved) {
  make_full_directory(backup());
  RunResult r = run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("remove", backup(), "Directory not empty"));
  EXPECT_EQ(read_file(file()), GetParam().original);
  EXPECT_EQ(read_file(backup() + "/keep"), "kept\n");
  GetParam().check_other_updates(inst_);
}

// The previous content, here a directory, moves to the backup's name and,
// when it cannot be read, back again.
TEST_P(RewriteFailure, BackupCannotBeRead) {
  fs::remove(file());
  make_full_directory(file());
  RunResult r = run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("read", backup(), "Is a directory"));
  EXPECT_EQ(read_file(file() + "/keep"), "kept\n");
  EXPECT_FALSE(file_exists(backup()));
  GetParam().check_other_updates(inst_);
}

INSTANTIATE_TEST_SUITE_P(Failure, RewriteFailure, ::testing::ValuesIn(kRewrittenFiles),
                         [](const ::testing::TestParamInfo<RewrittenFile>& info) {
                           return std::string(info.param.name);
                         });

// A failure of the first update before its rename changes nothing at all.
TEST(Failure, WebServerFileFailingBeforeItsRenameChangesNothing) {
  void (*const arrangements[])(const Installation&) = {
      [](const Installation& inst) { fs::remove(inst.httpd()); },
      [](const Installation& inst) { make_full_directory(inst.httpd_backup()); },
  };
  for (auto arrange : arrangements) {
    Installation inst;
    arrange(inst);
    auto before = inst.snapshot();
    EXPECT_EQ(inst.run().exit_status, 1);
    EXPECT_EQ(inst.snapshot(), before);
  }
}

// A write that fails half-way leaves the original in place, not the part
// written so far; an older backup is gone, as after any run.
TEST(Failure, WebServerFileCannotBeWritten) {
  Installation inst;
  const std::string conf = std::string(kHttpdConf) + "# " + std::string(3000, 'p') + "\n";
  write_file(inst.httpd(), conf);
  write_file(inst.httpd_backup(), "older backup\n");
  RunResult r = run_with_small_files(inst);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("write", inst.httpd(), "File too large"));
  EXPECT_EQ(read_file(inst.httpd()), conf);
  EXPECT_FALSE(file_exists(inst.httpd_backup()));
  EXPECT_FALSE(file_exists(inst.aliases()));
  EXPECT_EQ(read_file(inst.services()), kServices);
}

// With one descriptor beyond the standard streams the new file can be
// created, but its original then not be opened to read.
TEST(Failure, WebServerBackupCannotBeOpened) {
  Installation inst;
  // Descriptors the test process leaves open would count too: close them.
  const char script[] =
      "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd<&-\"; done\n"
      "ulimit -n 4; exec \"$0\"\n";
  RunResult r = inst.run_argv({"/bin/bash", "-c", script, inst.program()}, inst.root() + "/bin");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("open", inst.httpd_backup(), "Too many open files"));
  EXPECT_EQ(read_file(inst.httpd()), kHttpdConf);
  EXPECT_FALSE(file_exists(inst.httpd_backup()));
  EXPECT_FALSE(file_exists(inst.aliases()));
  EXPECT_EQ(read_file(inst.services()), kServices);
}

struct FullDisk {
  const char* name;
  const char* mount_options;  // of the tmpfs mounted on conf/
  const char* verb;           // in the message
};

// A really full disk: conf/ is a small tmpfs, in a mount namespace of the
// run's own, whose bytes or inodes the original leaves no room for another
// copy of. Needs the right to mount; skipped where the host does not give it.
TEST(Failure, WebServerFileOnAFullDisk) {
  const FullDisk cases[] = {
      {"no space for the copy", "size=32k", "write"},
      {"no inode for a new file", "nr_inodes=2", "create"},
  };
  for (const FullDisk& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const std::string conf = std::string(kHttpdConf) + "# " + std::string(20000, 'f') + "\n";
    const std::string staged = inst.temp() + "/staged.conf";
    const std::string result = inst.temp() + "/result";
    write_file(staged, conf);
    fs::create_directory(result);
    // Fills what is left of the tmpfs, runs the program, then copies conf/
    // out before the namespace and its mount go.
    const char script[] =
        "conf=$0 options=$1 staged=$2 result=$3 program=$4\n"
        "mount -t tmpfs -o \"$options\" quorvane-full \"$conf\" 2>/dev/null || exit 77\n"
        "cp \"$staged\" \"$conf/httpd.conf\" || exit 77\n"
        "{ cat /dev/zero > \"$conf/filler\"; } 2>/dev/null\n"
        "\"$program\"; status=$?\n"
        "rm -f \"$conf/filler\"; cp -a \"$conf/.\" \"$result/\"\n"
        "exit $status\n";
    RunResult r = inst.run_argv(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script,
         inst.root() + "/conf", c.mount_options, staged, result, inst.program()},
        inst.root() + "/bin");
    if (r.exit_status == 77 || r.err.rfind("unshare", 0) == 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
    }
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, io_message(c.verb, inst.httpd(), "No space left on device"));
    EXPECT_EQ(read_file(result + "/httpd.conf"), conf);
    EXPECT_FALSE(file_exists(result + "/httpd.conf.bak"));
    EXPECT_FALSE(file_exists(inst.aliases()));
    EXPECT_EQ(read_file(inst.services()), kServices);
  }
}

TEST(Failure, AliasFileCannotBeOpened) {
  Installation inst;
  make_full_directory(inst.aliases());
  RunResult r = inst.run({"8080"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("open", inst.aliases(), "Is a directory"));
  EXPECT_EQ(read_file(inst.httpd()), expected_httpd_conf(inst.root(), 8080));
  EXPECT_EQ(read_file(inst.services()), kServices);
  EXPECT_FALSE(file_exists(inst.services_backup()));
}

TEST(Failure, ServicesFileCannotBeWritten) {
  Installation inst;
  const std::string services = std::string(kServices) + "# " + std::string(3000, 's') + "\n";
  write_file(inst.services(), services);
  write_file(inst.httpd(), "Listen 80\n");
  RunResult r = run_with_small_files(inst);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("write", inst.services(), "File too large"));
  EXPECT_EQ(read_file(inst.services()), services);
  EXPECT_FALSE(file_exists(inst.services_backup()));
  EXPECT_EQ(read_file(inst.httpd()), "Listen 80\n");
  EXPECT_EQ(read_file(inst.aliases()), inst.alias_line());
}

TEST(Failure, ServicesPathTooLong) {
  Installation inst;
  RunOptions options;
  options.cwd = inst.root() + "/bin";
  options.env["QUORVANE_SERVICES_FILE"] = inst.temp() + "/" + std::string(240, 's');
  RunResult r = qtest::run({inst.program()}, options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is too long"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(inst.aliases()), inst.alias_line()) << "earlier updates stay";
  EXPECT_EQ(read_file(inst.services()), kServices);
}

}  // namespace
}  // namespace qtest
