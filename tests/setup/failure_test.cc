// Failed updates: the message names the verb and the file, the run ends
// with status 1 at the first failure, later updates do not run and what the
// earlier ones changed stays changed. Directories stand where files are
// expected, since permissions stop no one running as root.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST(Failure, WebServerFileMissing) {
  Installation inst;
  fs::remove(inst.httpd());
  auto before = inst.snapshot();
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("rename", inst.httpd()));
  EXPECT_EQ(inst.snapshot(), before);
}

TEST(Failure, WebServerBackupCannotBeRemoved) {
  Installation inst;
  make_full_directory(inst.httpd_backup());
  auto before = inst.snapshot();
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("remove", inst.httpd_backup()));
  EXPECT_EQ(inst.snapshot(), before);
}

// The previous content, here a directory, moves to the backup's name; the
// new file stays empty and nothing after it runs.
TEST(Failure, WebServerBackupCannotBeRead) {
  Installation inst;
  fs::remove(inst.httpd());
  make_full_directory(inst.httpd());
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("read", inst.httpd_backup(), "Is a directory"));
  EXPECT_EQ(read_file(inst.httpd_backup() + "/keep"), "kept\n");
  EXPECT_TRUE(fs::is_regular_file(inst.httpd()));
  EXPECT_EQ(fs::file_size(inst.httpd()), 0u);
  EXPECT_FALSE(file_exists(inst.aliases()));
  EXPECT_EQ(read_file(inst.services()), kServices);
}

TEST(Failure, WebServerFileCannotBeWritten) {
  Installation inst;
  const std::string conf = std::string(kHttpdConf) + "# " + std::string(3000, 'p') + "\n";
  write_file(inst.httpd(), conf);
  RunResult r = run_with_small_files(inst);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("write", inst.httpd(), "File too large"));
  EXPECT_EQ(read_file(inst.httpd_backup()), conf);
  EXPECT_FALSE(file_exists(inst.aliases()));
  EXPECT_EQ(read_file(inst.services()), kServices);
}

TEST(Failure, AliasFileCannotBeOpened) {
  Installation inst;
  make_full_directory(inst.aliases());
  RunResult r = inst.run({"8080"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("open", inst.aliases()));
  EXPECT_EQ(read_file(inst.httpd()), expected_httpd_conf(inst.root(), 8080));
  EXPECT_EQ(read_file(inst.services()), kServices);
  EXPECT_FALSE(file_exists(inst.services_backup()));
}

TEST(Failure, ServicesFileMissing) {
  Installation inst;
  fs::remove(inst.services());
  RunResult r = inst.run({"8080"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("rename", inst.services()));
  EXPECT_EQ(read_file(inst.httpd()), expected_httpd_conf(inst.root(), 8080));
  EXPECT_EQ(read_file(inst.aliases()), inst.alias_line());
  EXPECT_FALSE(file_exists(inst.services()));
  EXPECT_FALSE(file_exists(inst.services_backup()));
}

TEST(Failure, ServicesBackupCannotBeRemoved) {
  Installation inst;
  make_full_directory(inst.services_backup());
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, error_message("remove", inst.services_backup()));
  EXPECT_EQ(read_file(inst.services()), kServices);
  EXPECT_EQ(read_file(inst.services_backup() + "/keep"), "kept\n");
  EXPECT_EQ(read_file(inst.aliases()), inst.alias_line());
}

// The services file goes back in place, whatever it is, and no backup stays.
TEST(Failure, ServicesBackupCannotBeRead) {
  Installation inst;
  fs::remove(inst.services());
  make_full_directory(inst.services());
  RunResult r = inst.run();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, io_message("read", inst.services_backup(), "Is a directory"));
  EXPECT_EQ(read_file(inst.services() + "/keep"), "kept\n");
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
