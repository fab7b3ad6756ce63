// Rewriting the web server file: which lines are replaced, in which order,
// what is copied, and the backup of the previous content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/setup/installation.h"

namespace qtest {
namespace {

// Runs the configurator on a web server file and gives back the result.
std::string rewrite(const Installation& inst, const std::string& conf, const std::string& port) {
  write_file(inst.httpd(), conf);
  RunResult r = inst.run({port});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(inst.httpd_backup()), conf) << "the backup holds the previous content";
  return read_file(inst.httpd());
}

TEST(Httpd, WellFormedFile) {
  Installation inst;
  EXPECT_EQ(rewrite(inst, kHttpdConf, "8080"), expected_httpd_conf(inst.root(), 8080));
}

// Only a prefix at the very start of a line counts, spelled exactly.
TEST(Httpd, IndentedCommentedAndMisspelledDirectivesAreCopied) {
  Installation inst;
  const std::string r = inst.root();
  const std::string conf =
      "  ServerRoot \"/indented\"\n"
      "#ServerRoot \"/commented\"\n"
      "serverroot \"/lower\"\n"
      "ServerRoot \"/real\"\n"
      "\tListen 80\n"
      "#Listen 80\n"
      "Listen\t80\n"
      "Listen 80\n"
      "ServerName 127.0.0.1 :80\n"
      "ServerName 127.0.0.1:80\n";
  const std::string expected =
      "  ServerRoot \"/indented\"\n"
      "#ServerRoot \"/commented\"\n"
      "serverroot \"/lower\"\n"
      "ServerRoot \"" +
      r +
      "\"\n"
      "\tListen 80\n"
      "#Listen 80\n"
      "Listen\t80\n"
      "Listen 8080\n"
      "ServerName 127.0.0.1 :80\n"
      "ServerName 127.0.0.1:8080\n";
  EXPECT_EQ(rewrite(inst, conf, "8080"), expected);
}

// Each directive is looked for only in its turn: earlier ones are copied
// after their turn, later ones before it.
TEST(Httpd, DirectivesOutOfTurnAreCopied) {
  Installation inst;
  const std::string r = inst.root();
  const std::string conf =
      "Listen 1\n"
      "<Directory \"/early\">\n"
      "ServerRoot \"/a\"\n"
      "ServerRoot \"/b\"\n"
      "Listen 2\n"
      "DocumentRoot \"/too-early\"\n"
      "ServerName 127.0.0.1:3\n"
      "Listen 4\n"
      "DocumentRoot \"/d\"\n"
      "ServerName 127.0.0.1:5\n";
  const std::string expected =
      "Listen 1\n"
      "<Directory \"/early\">\n"
      "ServerRoot \"" +
      r +
      "\"\n"
      "ServerRoot \"/b\"\n"
      "Listen 81\n"
      "DocumentRoot \"/too-early\"\n"
      "ServerName 127.0.0.1:81\n"
      "Listen 4\n"
      "DocumentRoot \"" +
      r +
      "/htdocs\"\n"
      "ServerName 127.0.0.1:5\n";
  EXPECT_EQ(rewrite(inst, conf, "81"), expected);
}

// A Directory opener before the document root is left alone; every one
// after it names the document root, and a replaced line goes whole.
TEST(Httpd, DirectoryOpeners) {
  Installation inst;
  const std::string r = inst.root();
  const std::string conf =
      "ServerRoot \"/old\" # trailing words go too\n"
      "Listen 80\n"
      "ServerName 127.0.0.1:80\n"
      "<Directory \"/\">\n"
      "</Directory>\n"
      "DocumentRoot \"/old/htdocs\"\n"
      "<Directory \"/old/htdocs\">\n"
      "</Directory>\n"
      "<Directory \"/old/cgi-bin\">   \n"
      "</Directory>";
  const std::string expected = "ServerRoot \"" + r +
                               "\"\n"
                               "Listen 80\n"
                               "ServerName 127.0.0.1:80\n"
                               "<Directory \"/\">\n"
                               "</Directory>\n"
                               "DocumentRoot \"" +
                               r +
                               "/htdocs\"\n"
                               "<Directory \"" +
                               r +
                               "/htdocs\">\n"
                               "</Directory>\n"
                               "<Directory \"" +
                               r +
                               "/htdocs\">\n"
                               "</Directory>";  // copied lines keep their missing line feed
  EXPECT_EQ(rewrite(inst, conf, ""), expected);
}

// When the server name names another address, the search waits for a line
// that matches; without one the rest is copied and the run still succeeds.
TEST(Httpd, ServerNameWithAnotherAddress) {
  Installation inst;
  const std::string conf =
      "ServerRoot \"/old\"\n"
      "Listen 80\n"
      "ServerName localhost:80\n"
      "ServerName 127.0.0.1:80\n"
      "DocumentRoot \"/old/htdocs\"\n"
      "<Directory \"/old/htdocs\">\n";
  const std::string expected = "ServerRoot \"" + inst.root() +
                               "\"\n"
                               "Listen 9090\n"
                               "ServerName localhost:80\n"
                               "ServerName 127.0.0.1:9090\n"
                               "DocumentRoot \"" +
                               inst.root() +
                               "/htdocs\"\n"
                               "<Directory \"" +
                               inst.root() + "/htdocs\">\n";
  EXPECT_EQ(rewrite(inst, conf, "9090"), expected) << "a line that does not match is only copied";

  Installation other;
  const std::string unmatched =
      "ServerRoot \"/old\"\n"
      "Listen 80\n"
      "ServerName localhost:80\n"
      "DocumentRoot \"/old/htdocs\"\n"
      "<Directory \"/old/htdocs\">\n";
  const std::string copied = "ServerRoot \"" + other.root() +
                             "\"\n"
                             "Listen 9090\n"
                             "ServerName localhost:80\n"
                             "DocumentRoot \"/old/htdocs\"\n"
                             "<Directory \"/old/htdocs\">\n";
  EXPECT_EQ(rewrite(other, unmatched, "9090"), copied);
  EXPECT_EQ(read_file(other.aliases()), other.alias_line()) << "the later updates ran";
}

// Lines of any length are copied whole: no piece of a long line is taken
// for a line of its own.
TEST(Httpd, LongLinesAreCopiedWhole) {
  Installation inst;
  // Each of these would hold the directive searched for next at the start
  // of its second 511-character piece.
  const std::string hides_server_root = "#" + std::string(510, 'x') + "ServerRoot \"/piece\"\n";
  const std::string hides_listen = std::string(511, 'z') + "Listen 1\n";
  const std::string long_value = "Include " + std::string(2000, 'y') + "\n";
  const std::string conf =
      hides_server_root + "ServerRoot \"/old\"\n" + long_value + hides_listen + "Listen 80\n";
  const std::string expected = hides_server_root + "ServerRoot \"" + inst.root() + "\"\n" +
                               long_value + hides_listen + "Listen 8080\n";
  EXPECT_EQ(rewrite(inst, conf, "8080"), expected);
}

TEST(Httpd, ReplacedLastLineGetsALineFeed) {
  Installation inst;
  EXPECT_EQ(rewrite(inst, "ServerRoot \"/old\"\nListen 80", "82"),
            "ServerRoot \"" + inst.root() + "\"\nListen 82\n");
}

TEST(Httpd, ZeroBytesAndCarriageReturnsAreCopied) {
  Installation inst;
  const std::string odd("# a\0b\r\n", 7);
  const std::string conf = odd + "ServerRoot \"/old\"\r\n" + odd + "Listen 80\r\n" + "Other\r\n";
  EXPECT_EQ(rewrite(inst, conf, "83"),
            odd + "ServerRoot \"" + inst.root() + "\"\n" + odd + "Listen 83\n" + "Other\r\n");
}

TEST(Httpd, EmptyFile) {
  Installation inst;
  EXPECT_EQ(rewrite(inst, "", "84"), "");
}

// The rewritten file keeps the access mode of the one it replaces.
TEST(Httpd, AccessModeIsKept) {
  Installation inst;
  chmod(inst.httpd().c_str(), 0604);
  RunResult r = inst.run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(inst.httpd().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A second run rewrites the first run's output; the services file keeps the
// entry of the first run only.
TEST(Httpd, SecondRunWithAnotherPort) {
  Installation inst;
  RunResult first = inst.run({"8080"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string services_after_first = read_file(inst.services());

  RunResult second = inst.run({"9443"});
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(read_file(inst.httpd()), expected_httpd_conf(inst.root(), 9443));
  EXPECT_EQ(read_file(inst.httpd_backup()), expected_httpd_conf(inst.root(), 8080));
  EXPECT_EQ(read_file(inst.aliases()), inst.alias_line());
  EXPECT_EQ(read_file(inst.services()), services_after_first);
  EXPECT_EQ(services_after_first, std::string(kServices) + kServicesEntry);
  EXPECT_FALSE(file_exists(inst.services_backup()));
}

}  // namespace
}  // namespace qtest
