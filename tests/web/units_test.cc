// The console's pure pieces: texts for JSON and metrics, input checks,
// password hashes, bucket widths and the login brake.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"
#include "web/src/answers.h"
#include "web/src/history.h"
#include "web/src/metrics.h"
#include "web/src/password.h"
#include "web/src/rollup.h"
#include "web/src/sessions.h"
#include "web/src/settings.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace {

TEST(WebSettings, TheSharedReaderSwitchesInAnyCaseAndTheEnvironmentWins) {
  qtest::TempDir dir;
  const char* variables[] = {"QUORVANE_WEB_CONF", "QUORVANE_WEB_METRICS_OPEN", "QUORVANE_WEB_PORT",
                             "QUORVANE_WEB_LISTEN", "QUORVANE_WEB_DB_USER", "QUORVANE_WEB_DB_PASSWORD"};
  for (const char* name : variables) unsetenv(name);
  qtest::write_file(dir.file("web.conf"),
                    "listen = 0.0.0.0  # all\nport = 8443\nmetrics_open_on_loopback = YES\n"
                    "db_password = from-file\n");
  setenv("QUORVANE_WEB_CONF", dir.file("web.conf").c_str(), 1);
  std::string problems;
  qweb::WebSettings settings = qweb::load_web_settings(&problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(settings.listen, "0.0.0.0");
  EXPECT_EQ(settings.port, 8443);
  EXPECT_TRUE(settings.metrics_open_on_loopback) << "a switch word in capitals is still a switch";
  EXPECT_EQ(settings.db_password, "from-file");
  EXPECT_EQ(settings.db_user, "quorvaneweb") << "a key the file leaves out keeps its default";

  setenv("QUORVANE_WEB_METRICS_OPEN", "Off", 1);
  setenv("QUORVANE_WEB_PORT", "http", 1);
  setenv("QUORVANE_WEB_DB_PASSWORD", "", 1);
  settings = qweb::load_web_settings(&problems);
  EXPECT_FALSE(settings.metrics_open_on_loopback);
  EXPECT_EQ(settings.port, 8080);
  EXPECT_NE(problems.find("port"), std::string::npos) << problems;
  EXPECT_EQ(settings.db_password, "") << "the environment wins even when empty";
  for (const char* name : variables) unsetenv(name);
}

TEST(LoginThrottle, WaitsDoubleAfterTheFreeFailuresAndSuccessForgets) {
  using Clock = qweb::LoginThrottle::Clock;
  Clock::time_point now = Clock::now();
  qweb::LoginThrottle throttle([&] { return now; });
  const std::string address = "127.0.0.1";
  for (int i = 0; i < qweb::LoginThrottle::kFree; ++i) {
    EXPECT_EQ(throttle.wait_seconds(address), 0) << "failure " << i << " is free";
    throttle.failed(address);
  }
  EXPECT_EQ(throttle.wait_seconds(address), 1);
  EXPECT_EQ(throttle.wait_seconds("127.0.0.2"), 0) << "counted per address";
  now += std::chrono::milliseconds(999);
  EXPECT_EQ(throttle.wait_seconds(address), 1) << "a part of a second left is a second";
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(throttle.wait_seconds(address), 0);
  for (long expected : {2L, 4L, 8L}) {
    throttle.failed(address);
    EXPECT_EQ(throttle.wait_seconds(address), expected);
    now += std::chrono::seconds(expected);
  }
  for (int i = 0; i < 20; ++i) throttle.failed(address);
  EXPECT_EQ(throttle.wait_seconds(address), qweb::LoginThrottle::kLongestWait.count());

  throttle.succeeded(address);
  EXPECT_EQ(throttle.wait_seconds(address), 0);
  throttle.failed(address);
  EXPECT_EQ(throttle.wait_seconds(address), 0) << "a success starts the count again";
}

TEST(DisplayText, KeepsUtf8AndReadsOtherBytesAsLatin1) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {{"plain", "plain"},
               {"caf\xc3\xa9", "caf\xc3\xa9"},
               {"caf\xe9", "caf\xc3\xa9"},
               {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
               {"\xc3", "\xc3\x83"},                          // cut sequence
               {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // overlong '/'
               {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate
               {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
               {"<\"'>\r\n", "<\"'>\r\n"}};
  for (const Case& c : cases) EXPECT_EQ(qweb::display_text(c.bytes), c.shown);
  EXPECT_EQ(qweb::stored_text(std::string("ab\0cd", 5)), "ab");
}

TEST(LabelValue, EscapesWhatWouldEndIt) {
  EXPECT_EQ(qweb::label_value("a\"b\\c\nd\re"), "a\\\"b\\\\c\\nd\re");
  EXPECT_EQ(qweb::label_value("caf\xe9"), "caf\xc3\xa9");
}

TEST(Validate, MacAddresses) {
  EXPECT_EQ(qweb::normalized_mac("00:3a:99:A1:00:03"), "00:3A:99:A1:00:03");
  for (const char* bad : {"", "00:3A:99:A1:00", "00-3A-99-A1-00-03", "00:3A:99:A1:00:0G", "00:3A:99:A1:00:031",
                          "003A:99:A1:00:03:", " 0:3A:99:A1:00:03"}) {
    EXPECT_FALSE(qweb::normalized_mac(bad)) << bad;
  }
}

TEST(Validate, Addresses) {
  for (const char* good : {"10.0.0.2", "255.255.255.255", "127.0.0.1:16161", "1.2.3.4:1", "0.0.0.0"}) {
    EXPECT_TRUE(qweb::valid_address(good)) << good;
  }
  for (const char* bad : {"", "10.0.0", "10.0.0.2.5", "256.0.0.1", "10.0.0.02", "10.0.0.2:0", "10.0.0.2:65536",
                          "127.0.0.1:161611", "host.example", "10.0.0.2:", "1.1.1.1:1234x", "10..0.1"}) {
    EXPECT_FALSE(qweb::valid_address(bad)) << bad;
  }
}

TEST(Password, HashesAreSaltedAndChecked) {
  std::string first = qweb::hash_password("correct horse");
  std::string second = qweb::hash_password("correct horse");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("scrypt$16384$8$1$", 0), 0u) << first;
  EXPECT_TRUE(qweb::verify_password("correct horse", first));
  EXPECT_TRUE(qweb::verify_password("correct horse", second));
  EXPECT_FALSE(qweb::verify_password("correct horsE", first));
  EXPECT_FALSE(qweb::verify_password("", first));
  // Hashes that do not parse, or ask for unbounded work, match nothing.
  std::string salt_and_hash = first.substr(std::string("scrypt$16384$8$1$").size());
  for (const std::string& bad : {std::string(), std::string("plain"), "scrypt$16384$8$1$" + salt_and_hash + "$",
                                 "scrypt$16383$8$1$" + salt_and_hash, "scrypt$4194304$8$1$" + salt_and_hash,
                                 "scrypt$16384$0$1$" + salt_and_hash, "bcrypt$16384$8$1$" + salt_and_hash,
                                 std::string("scrypt$16384$8$1$zz$00")}) {
    EXPECT_FALSE(qweb::verify_password("correct horse", bad)) << bad;
  }
}

TEST(HistoryBuckets, WidthKeepsThePointCountBounded) {
  struct Case {
    int64_t span, points, width;
  } cases[] = {{3600, 1000, 4},          {10, 1000, 1},            {999, 1000, 1},
               {1000, 1000, 2},          {600 * 999, 1000, 600},   {7 * 86400, 1000, 606},
               {800 * 999, 1000, 1200},  {30 * 86400, 1000, 3000}, {30 * 86400, 3000, 1200},
               {400 * 86400, 10, 3840000}};
  for (const Case& c : cases) {
    for (int64_t from : {0, 1, 1799, 1797478599}) {
      int64_t width = qweb::bucket_seconds(from, from + c.span, c.points);
      EXPECT_EQ(width, c.width) << c.span;
      // From 800 s up (two thirds of 1,200): whole rollup buckets.
      if (width >= 800) {
        EXPECT_EQ(width % qweb::kRollupSeconds, 0) << c.span;
      }
      // Aligned buckets from the one holding `from` to the one holding the
      // range's last second.
      EXPECT_LE((from + c.span - 1) / width - from / width + 1, c.points) << c.span << " from " << from;
    }
  }
}

TEST(AnswerTracker, ClientStampsOrAChangedUptimeTellTheLastAnswer) {
  qweb::AnswerTracker answers;
  // Clients tell it at once; an access point without any is unknown at first.
  EXPECT_EQ(answers.observe("A", "100", 900, 1000), 900);
  EXPECT_EQ(answers.observe("B", "100", std::nullopt, 1000), std::nullopt);
  // The same uptime again: no answer seen since.
  EXPECT_EQ(answers.observe("B", "100", std::nullopt, 1030), std::nullopt);
  // A new uptime: it answered by the time of this read.
  EXPECT_EQ(answers.observe("B", "160", std::nullopt, 1060), 1060);
  EXPECT_EQ(answers.observe("B", "160", std::nullopt, 1200), 1060);
  // The newer of the two traces wins.
  EXPECT_EQ(answers.observe("B", "160", 1100, 1210), 1100);
  EXPECT_EQ(answers.observe("B", "220", 1100, 1220), 1220);
  // A cleared uptime is no answer.
  EXPECT_EQ(answers.observe("A", "", 900, 1300), 900);
}

}  // namespace
