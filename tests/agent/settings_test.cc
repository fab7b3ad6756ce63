// The settings file and the lookup that lets the environment win.
#include "agent/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/agent/settings_tree.h"

namespace {

// The variable names are used only by these tests, so an environment outside the test cannot
// change the results. kFileOnly has no variable, so only the file or its fallback can give its
// value.
constexpr Setting kServer{"smtp_server", "QUORVANE_TEST_SMTP_SERVER", "127.0.0.1"};
constexpr Setting kPort{"smtp_port", "QUORVANE_TEST_SMTP_PORT", "25"};
constexpr Setting kCounting{"count_ap_timeouts", "QUORVANE_TEST_COUNTING", "yes"};
constexpr Setting kFileOnly{"file_only", nullptr, "none"};

// Overriding variables makes SetUp unset these three names in place of the database ones.
class Settings : public qtest::SettingsTree {
 protected:
  std::vector<const char*> variables() const override {
    return {"QUORVANE_TEST_SMTP_SERVER", "QUORVANE_TEST_SMTP_PORT", "QUORVANE_TEST_COUNTING"};
  }
};

TEST_F(Settings, FileLinesCommentsBlanksAndRepeatedKeys) {
  // Whitespace around key and value is trimmed, and a "#" comment after the value is dropped along
  // with the "\r" of a CRLF line end. A line with no "=" is skipped, and the value runs from the
  // first "=" to the end. A line that starts with "#" is skipped entirely.
  write_settings(
      "# mail\n"
      "  smtp_server\t=  mail.example.org  # the relay\r\n"
      "smtp_port = 2525\n"
      "smtp_port = 587\n"
      "not a setting line\n"
      "file_only = a = b\n"
      "#count_ap_timeouts = no\n");
  EXPECT_EQ(setting_text(kServer), "mail.example.org");
  EXPECT_EQ(setting_number(kPort), 587) << "the last of a repeated key holds";
  EXPECT_EQ(setting_text(kFileOnly), "a = b") << "only the first '=' separates";
  EXPECT_TRUE(setting_switch(kCounting)) << "a commented line gives no value";
}

// A variable that is set wins over the file even when it is empty, so the server reads "" rather
// than "from-file". A setting with no variable and no key in the file gets its fallback.
TEST_F(Settings, EnvironmentWinsEvenWhenEmptyAndFallbackFillsTheRest) {
  write_settings("smtp_server = from-file\nsmtp_port = 2525\n");
  setenv("QUORVANE_TEST_SMTP_SERVER", "", 1);
  setenv("QUORVANE_TEST_SMTP_PORT", "465", 1);
  EXPECT_EQ(setting_text(kServer), "");
  EXPECT_EQ(setting_number(kPort), 465);
  EXPECT_TRUE(setting_switch(kCounting));
  EXPECT_EQ(setting_text(kFileOnly), "none");
}

TEST_F(Settings, MissingFileGivesFallbacks) {
  EXPECT_EQ(setting_text(kServer), "127.0.0.1");
  EXPECT_EQ(setting_number(kPort), 25);
}

// The file is cached for the life of the process, and forget_settings_file is the only way to make
// the next lookup read it again.
TEST_F(Settings, FileIsReadOnceAndAgainOnlyAfterForgetting) {
  write_settings("smtp_server = first\n");
  EXPECT_EQ(setting_text(kServer), "first");
  write_settings("smtp_server = second\n");
  EXPECT_EQ(setting_text(kServer), "first") << "a process keeps what it read";
  forget_settings_file();
  EXPECT_EQ(setting_text(kServer), "second");
}

// The whole text must be a decimal number: an empty value, a leading space, trailing letters or an
// overflow all give the fallback 25 plus a message on stderr. "-1" parses, so it is accepted with
// no message.
TEST_F(Settings, MalformedNumbersAndSwitchesFallBackWithAMessage) {
  struct Case {
    const char* port;
    long expected;
    bool reported;
  } cases[] = {{"587", 587, false},
               {"-1", -1, false},
               {"", 25, true},
               {"25x", 25, true},
               {"x", 25, true},
               {" 7", 25, true},
               {"99999999999999999999999", 25, true}};
  for (const Case& c : cases) {
    setenv("QUORVANE_TEST_SMTP_PORT", c.port, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setting_number(kPort), c.expected) << '"' << c.port << '"';
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.reported) << err;
  }

  // Switch words are matched without regard to case, yes/on/1/true against no/off/0/false. Any
  // other word, including an empty one, gives the fallback yes and the exact message checked
  // below.
  struct SwitchCase {
    const char* value;
    bool expected;
    bool reported;
  } switches[] = {{"yes", true, false},  {"On", true, false},     {"1", true, false},
                  {"TRUE", true, false}, {"no", false, false},    {"off", false, false},
                  {"0", false, false},   {"False", false, false}, {"maybe", true, true},
                  {"", true, true}};
  for (const SwitchCase& c : switches) {
    setenv("QUORVANE_TEST_COUNTING", c.value, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setting_switch(kCounting), c.expected) << '"' << c.value << '"';
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.reported) << c.value;
    if (c.reported) {
      EXPECT_EQ(err, "Setting count_ap_timeouts: \"" + std::string(c.value) +
                         "\" is not valid; using yes.\n");
    }
  }
}

// A deadline below one second has always passed: it would end at once
// whatever it bounds (the second access point's poller, the mail step, the
// worker), so it falls back as a malformed number does.
TEST_F(Settings, DeadlinesBelowOneSecondFallBackWithAMessage) {
  // A number under 1 gets a "not a deadline" message that shows the number without quotes. Text
  // that is not a number gets the quoted "not valid" message instead. Valid values write nothing,
  // so they expect an empty capture.
  struct Case {
    const char* value;
    long expected;
    const char* message;
  } cases[] = {{"1", 1, ""},
               {"45", 45, ""},
               {"0", 25, "Setting smtp_port: 0 is not a deadline; using 25.\n"},
               {"-3", 25, "Setting smtp_port: -3 is not a deadline; using 25.\n"},
               {"soon", 25, "Setting smtp_port: \"soon\" is not valid; using 25.\n"}};
  for (const Case& c : cases) {
    setenv("QUORVANE_TEST_SMTP_PORT", c.value, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(setting_seconds(kPort), c.expected) << '"' << c.value << '"';
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
