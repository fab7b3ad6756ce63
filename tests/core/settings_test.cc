// Settings files read without any process-wide state, and the parsing of
// number and switch values every program shares.
#include "core/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/process.h"

namespace {

// Tests settings files, which are read with no process-wide state, and the number and switch
// parsers shared by every program. Each Setting names a file key, an optional environment variable
// and a fallback. find returns the environment value first, then the file's value, and otherwise
// nothing; text adds the fallback. The fixture writes files into a temporary directory and clears
// the host variable around each test, so one test's setenv cannot reach another.
constexpr Setting kHost{"host", "QUORVANE_CORE_TEST_HOST", "localhost"};
// With no environment variable, only the file can supply this key, and its fallback is empty.
constexpr Setting kSecret{"secret", nullptr, ""};

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv(kHost.environment); }
  void TearDown() override { unsetenv(kHost.environment); }
  std::string write(const std::string& text) {
    std::string path = dir_.file("test.conf");
    qtest::write_file(path, text);
    return path;
  }
  qtest::TempDir dir_;
};

TEST_F(SettingsFileTest, LinesCommentsRepeatsAndTheEnvironmentFirst) {
  // Covers indented and tab-separated keys, a trailing comment, a CRLF ending, a repeated key, and
  // a line without '=' that is skipped.
  SettingsFile file(write("# comment\n host\t= db.example.org # trailing\r\nhost = second\n"
                          "no equals here\nsecret = a = b\n"));
  EXPECT_EQ(file.text(kHost), "second") << "the last of a repeated key holds";
  EXPECT_EQ(file.text(kSecret), "a = b") << "only the first '=' separates";
  setenv(kHost.environment, "", 1);
  // An environment variable that is set but empty still takes priority over the file's "second".
  EXPECT_EQ(file.find(kHost), std::optional<std::string>("")) << "an empty variable still wins";
}

TEST_F(SettingsFileTest, MissingFileAndMissingKeysGiveFallbacks) {
  SettingsFile missing(dir_.file("absent.conf"));
  EXPECT_EQ(missing.find(kHost), std::nullopt);
  EXPECT_EQ(missing.text(kHost), "localhost");
  // A default-constructed file has no entries, so every key falls back.
  SettingsFile empty;
  EXPECT_EQ(empty.text(kSecret), "");
}

TEST_F(SettingsFileTest, TwoFilesOfOneProcessStayApart) {
  std::string first = dir_.file("first.conf"), second = dir_.file("second.conf");
  qtest::write_file(first, "host = one\n");
  qtest::write_file(second, "host = two\n");
  SettingsFile a(first), b(second);
  EXPECT_EQ(a.text(kHost), "one");
  EXPECT_EQ(b.text(kHost), "two");
  // After the move, a answers with b's contents and not its own.
  a = std::move(b);
  EXPECT_EQ(a.text(kHost), "two");
}

TEST(ParseSwitch, AnyCaseOfTheWordsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {{"yes", true},  {"YES", true},    {"True", true},  {"on", true},    {"1", true},
               {"no", false},  {"No", false},    {"FALSE", false}, {"oFF", false}, {"0", false},
               {"", std::nullopt}, {"y", std::nullopt}, {"yes ", std::nullopt}, {"2", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_switch(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseNumber, TheWholeTextIsOneNumberThatFits) {
  struct Case {
    const char* text;
    std::optional<long> expected;
  } cases[] = {{"8080", 8080},          {"-1", -1},           {"0", 0},
               {"", std::nullopt},      {" 7", std::nullopt}, {"7 ", std::nullopt},
               {"25x", std::nullopt},   {"0x10", std::nullopt},
               {"99999999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
