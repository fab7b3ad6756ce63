// The console's pure pieces: texts for JSON and metrics, input checks,
// password hashes, bucket widths and the login brake.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "web/src/answers.h"
#include "web/src/history.h"
#include "web/src/host.h"
#include "web/src/http.h"
#include "web/src/metrics.h"
#include "web/src/password.h"
#include "web/src/rollup.h"
#include "web/src/sessions.h"
#include "web/src/settings.h"
#include "web/src/text.h"
#include "web/src/validate.h"

namespace {

// The test clears each variable it touches before it starts and again at the end, because
// load_web_settings lets the environment override the file. A value left over from another test in
// the same process would otherwise replace a file value or a default asserted below. The file
// itself is found through QUORVANE_WEB_CONF.
TEST(WebSettings, TheSharedReaderSwitchesInAnyCaseAndTheEnvironmentWins) {
  qtest::TempDir dir;
  const char* variables[] = {"QUORVANE_WEB_CONF", "QUORVANE_WEB_METRICS_OPEN", "QUORVANE_WEB_PORT",
                             "QUORVANE_WEB_LISTEN", "QUORVANE_WEB_DB_USER", "QUORVANE_WEB_DB_PASSWORD"};
  for (const char* name : variables) unsetenv(name);
  // The listen line carries a trailing "# all" comment and the switch is written "YES". The
  // expectations show that the comment is stripped from the value and that the capitalised word
  // still reads as true.
  qtest::write_file(dir.file("web.conf"),
                    "listen = 0.0.0.0  # all\nport = 8443\nmetrics_open_on_loopback = YES\n"
                    "db_password = from-file\n");
  setenv("QUORVANE_WEB_CONF", dir.file("web.conf").c_str(), 1);
  std::string problems;
  // problems collects a text for each key that could not be used, so an empty string here means
  // every line of the file was accepted.
  qweb::WebSettings settings = qweb::load_web_settings(&problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(settings.listen, "0.0.0.0");
  EXPECT_EQ(settings.port, 8443);
  EXPECT_TRUE(settings.metrics_open_on_loopback) << "a switch word in capitals is still a switch";
  EXPECT_EQ(settings.db_password, "from-file");
  EXPECT_EQ(settings.db_user, "quorvaneweb") << "a key the file leaves out keeps its default";

  // In the second pass the environment overrides the file. "Off" turns the loopback metrics off.
  // "http" is not a port, so the port becomes 8080 rather than the file's 8443, and problems names
  // "port". An empty password still replaces "from-file".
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

// Each pool bound is read in seconds or as a count. A value outside its range is reported and
// replaced by its default, and only that key is affected.
TEST(WebSettings, ConnectionPoolBoundsOutsideTheirRangeKeepTheDefault) {
  qtest::TempDir dir;
  const char* variables[] = {"QUORVANE_WEB_CONF", "QUORVANE_WEB_DB_POOL_SIZE", "QUORVANE_WEB_DB_POOL_WAIT",
                             "QUORVANE_WEB_DB_POOL_IDLE"};
  for (const char* name : variables) unsetenv(name);
  setenv("QUORVANE_WEB_CONF", dir.file("web.conf").c_str(), 1);
  qtest::write_file(dir.file("web.conf"), "db_pool_size = 8\ndb_pool_wait = 2\ndb_pool_idle = 300\n");
  std::string problems;
  qweb::WebSettings settings = qweb::load_web_settings(&problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(settings.db_pool.size, 8u);
  EXPECT_EQ(settings.db_pool.wait, std::chrono::seconds(2));
  EXPECT_EQ(settings.db_pool.idle, std::chrono::seconds(300));

  // A default-constructed DbPoolLimits supplies the expected fallback values, so the test does not
  // repeat them as numbers.
  const qweb::DbPoolLimits defaults;
  // Zero, 65, a word and a negative number are all refused, while the file's 8 is accepted. This
  // shows that 0 and 65 both lie outside the accepted size range.
  for (const char* size : {"0", "65", "four", "-1"}) {
    setenv("QUORVANE_WEB_DB_POOL_SIZE", size, 1);
    problems.clear();
    settings = qweb::load_web_settings(&problems);
    EXPECT_EQ(settings.db_pool.size, defaults.size) << size;
    EXPECT_NE(problems.find("db_pool_size"), std::string::npos) << size << ": " << problems;
    EXPECT_EQ(settings.db_pool.wait, std::chrono::seconds(2)) << "the others keep the file's values";
  }
  // The size variable still holds "-1" from the loop, but this check concerns only the wait: a
  // wait of zero seconds falls back to the default.
  setenv("QUORVANE_WEB_DB_POOL_WAIT", "0", 1);
  problems.clear();
  EXPECT_EQ(qweb::load_web_settings(&problems).db_pool.wait, defaults.wait);
  EXPECT_NE(problems.find("db_pool_wait"), std::string::npos) << problems;
  for (const char* name : variables) unsetenv(name);
}

// The throttle reads time through the lambda, so the test moves `now` by hand and checks each wait
// exactly, without sleeping.
TEST(LoginThrottle, WaitsDoubleAfterTheFreeFailuresAndSuccessForgets) {
  using Clock = qweb::LoginThrottle::Clock;
  Clock::time_point now = Clock::now();
  qweb::LoginThrottle throttle([&] { return now; });
  const std::string address = "127.0.0.1";
  // admit returns the whole seconds still to wait, and 0 lets the attempt in. An admitted attempt
  // counts as a failure until succeeded is called, so after kFree of them the next one is refused
  // with a 1 s wait.
  for (int i = 0; i < qweb::LoginThrottle::kFree; ++i) {
    EXPECT_EQ(throttle.admit(address), 0) << "failure " << i << " is free";
  }
  EXPECT_EQ(throttle.admit(address), 1);
  EXPECT_EQ(throttle.admit("127.0.0.2"), 0) << "counted per address";
  // Here 999 ms after the refusal, 1 ms of the wait is left. The answer rounds that up to 1 rather
  // than down to 0.
  now += std::chrono::milliseconds(999);
  EXPECT_EQ(throttle.admit(address), 1) << "a part of a second left is a second";
  now += std::chrono::milliseconds(1);
  // In each round the full wait has passed, so one attempt is let in and counted. The very next
  // attempt is refused with twice the previous wait: 2, then 4, then 8 seconds.
  for (long expected : {2L, 4L, 8L}) {
    EXPECT_EQ(throttle.admit(address), 0);
    EXPECT_EQ(throttle.admit(address), expected) << "a refused attempt is not counted";
    now += std::chrono::seconds(expected);
  }
  // Twenty more admitted failures, each one kLongestWait apart, push the doubling far beyond the
  // cap, which the two calls below then check.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(throttle.admit(address), 0);
    now += qweb::LoginThrottle::kLongestWait;
  }
  EXPECT_EQ(throttle.admit(address), 0);
  EXPECT_EQ(throttle.admit(address), qweb::LoginThrottle::kLongestWait.count()) << "the wait stops growing";

  // A slow check: the wait counts from its failure, not from its start.
  now += qweb::LoginThrottle::kLongestWait;
  EXPECT_EQ(throttle.admit(address), 0);
  now += std::chrono::seconds(10);
  // failed restamps the failure. Admitted at t, failed at t+10 and asked again at t+20, the
  // address waits kLongestWait less the 10 s since the failure, not less the 20 s since the admit.
  throttle.failed(address);
  now += std::chrono::seconds(10);
  EXPECT_EQ(throttle.admit(address), qweb::LoginThrottle::kLongestWait.count() - 10);

  // succeeded clears the address's count, so two admits in a row both return 0 instead of the
  // second being refused.
  throttle.succeeded(address);
  EXPECT_EQ(throttle.admit(address), 0);
  EXPECT_EQ(throttle.admit(address), 0) << "a success starts the count again";
}

// Forty threads admit at the same moment for one address. Exactly kFree of them get 0, so no two
// threads can both pass on the same free slot.
TEST(LoginThrottle, LetsInOnlyTheFreeAttemptsOfManyAtOnce) {
  qweb::LoginThrottle throttle;
  std::atomic<int> admitted{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < 40; ++i) {
    attempts.emplace_back([&] {
      if (throttle.admit("192.0.2.7") == 0) ++admitted;
    });
  }
  for (std::thread& attempt : attempts) attempt.join();
  EXPECT_EQ(admitted.load(), qweb::LoginThrottle::kFree);
}

// normalized_path decodes percent escapes before it resolves dot segments, so an encoded "../" or
// "/" reaches the same path as the plain spelling. It also collapses repeated slashes and keeps a
// trailing slash. It refuses a climb above the root, an encoded NUL, a broken escape, a relative
// path and the empty string.
TEST(HttpPath, OneSpellingPerResource) {
  struct Case {
    const char* raw;
    const char* path;  // nullptr: refused
  } cases[] = {{"/", "/"},
               {"/settings.html", "/settings.html"},
               {"/assets/../settings.html", "/settings.html"},
               {"/assets/%2e%2e/settings.html", "/settings.html"},
               {"/assets/%2E%2E%2Fsettings.html", "/settings.html"},
               {"/assets/./x/../login.js", "/assets/login.js"},
               {"//assets///login.js", "/assets/login.js"},
               {"/assets/", "/assets/"},
               {"/assets/.", "/assets/"},
               {"/assets/x/..", "/assets/"},
               {"/api/clients/00:1A:2B:3C:4D:5E/history", "/api/clients/00:1A:2B:3C:4D:5E/history"},
               {"/a%20b", "/a b"},
               {"/..", nullptr},
               {"/assets/../../etc/passwd", nullptr},
               {"/assets/%2e%2e/%2e%2e/x", nullptr},
               {"/assets/x.js%00.html", nullptr},
               {"/bad%zz", nullptr},
               {"/bad%4", nullptr},
               {"relative", nullptr},
               {"", nullptr}};
  // For a refused case only the boolean is checked. The output path is compared only when both the
  // call and the table expect success.
  for (const Case& c : cases) {
    std::string path;
    bool ok = qweb::http::normalized_path(c.raw, &path);
    EXPECT_EQ(ok, c.path != nullptr) << c.raw;
    if (ok && c.path) {
      EXPECT_EQ(path, c.path) << c.raw;
    }
  }
}

TEST(HttpQuery, DecodesPairsAndRefusesBrokenEscapes) {
  qweb::http::Params params;
  // "+" becomes a space, and a key without "=" is still present. The empty pair between "&&" adds
  // nothing, and "c=" keeps an empty value.
  ASSERT_TRUE(qweb::http::parse_query("a=1&b=x+y%21&flag&&c=", &params));
  EXPECT_EQ(params.find("a")->second, "1");
  EXPECT_EQ(params.find("b")->second, "x y!");
  EXPECT_EQ(params.count("flag"), 1u);
  EXPECT_EQ(params.find("c")->second, "");
  // One malformed escape makes the whole parse fail.
  EXPECT_FALSE(qweb::http::parse_query("a=%g0", &params));
}

// Each case is resolved against a 1000-byte body. "-10" gives the last ten bytes, at offset 990.
// "-5000" and "900-5000" are clamped to the end. A start at or past the end, a zero suffix and
// more than one range are unsatisfiable. A reversed range, a malformed range, another unit or an
// overflowing number is answered with the whole body.
TEST(HttpRange, OneRangeAtMostAndNeverPastTheEnd) {
  using qweb::http::RangeResult;
  struct Case {
    const char* header;
    RangeResult result;
    long long offset, length;
  } cases[] = {{"bytes=0-99", RangeResult::kPartial, 0, 100},
               {"bytes=100-", RangeResult::kPartial, 100, 900},
               {"bytes=-10", RangeResult::kPartial, 990, 10},
               {"bytes=-5000", RangeResult::kPartial, 0, 1000},
               {"bytes=900-5000", RangeResult::kPartial, 900, 100},
               {"bytes = 1-2", RangeResult::kPartial, 1, 2},
               {"bytes=1000-", RangeResult::kUnsatisfiable, 0, 0},
               {"bytes=-0", RangeResult::kUnsatisfiable, 0, 0},
               {"bytes=0-,0-", RangeResult::kUnsatisfiable, 0, 0},
               {"bytes=0-1,5-6", RangeResult::kUnsatisfiable, 0, 0},
               {"bytes=5-1", RangeResult::kWhole, 0, 0},
               {"bytes=x-1", RangeResult::kWhole, 0, 0},
               {"items=0-1", RangeResult::kWhole, 0, 0},
               {"bytes=99999999999999999999-", RangeResult::kWhole, 0, 0}};
  for (const Case& c : cases) {
    // Both outputs start at -1, so a partial case that left them unset would fail the comparison.
    long long offset = -1, length = -1;
    EXPECT_EQ(qweb::http::parse_range(c.header, 1000, &offset, &length), c.result) << c.header;
    if (c.result == RangeResult::kPartial) {
      EXPECT_EQ(offset, c.offset) << c.header;
      EXPECT_EQ(length, c.length) << c.header;
    }
  }
}

// Only the last dot of the final path segment counts, and the extension matches in any case.
// "dir.html/readme" has no extension, because its dot lies in a directory name.
TEST(HttpMimeType, FromTheLastExtensionOfTheWholeName) {
  std::map<std::string, std::string> extra{{"js", "text/javascript"}};
  EXPECT_EQ(qweb::http::mime_type_of("/w/assets/console.js", extra), "text/javascript");
  EXPECT_EQ(qweb::http::mime_type_of("/w/index.HTML", extra), "text/html");
  EXPECT_EQ(qweb::http::mime_type_of("/w/x.html.js", extra), "text/javascript");
  EXPECT_EQ(qweb::http::mime_type_of("/w/dir.html/readme", extra), "application/octet-stream");
  EXPECT_EQ(qweb::http::mime_type_of("/w/noextension", extra), "application/octet-stream");
}

// A Host header is accepted when it names the address the request arrived on, or "localhost" in
// any case and with a trailing dot for a loopback address, or an allowed_hosts name in any case.
// Any valid port may follow. Other names pointing at loopback, another loopback address, a bad
// port, an unclosed bracket and an empty header are refused.
TEST(HostCheck, NamesOfTheConsoleOnly) {
  qweb::WebSettings settings;
  settings.listen = "127.0.0.1";
  settings.allowed_hosts = {"monitor.example.net"};
  struct Case {
    const char* host;
    const char* local;
    bool allowed;
  } cases[] = {{"127.0.0.1:8080", "127.0.0.1", true},
               {"127.0.0.1", "127.0.0.1", true},
               {"localhost:8080", "127.0.0.1", true},
               {"LOCALHOST.", "127.0.0.1", true},
               {"monitor.example.net", "10.1.1.1", true},
               {"Monitor.Example.Net:443", "10.1.1.1", true},
               {"10.1.1.1:8080", "10.1.1.1", true},
               {"[::1]:8080", "::1", true},
               {"rebound.evil.example", "127.0.0.1", false},
               {"rebound.evil.example:8080", "127.0.0.1", false},
               {"127.0.0.2:8080", "127.0.0.1", false},
               {"localhost.evil.example", "127.0.0.1", false},
               {"localhost:80x", "127.0.0.1", false},
               {"[::1", "::1", false},
               {"", "127.0.0.1", false}};
  for (const Case& c : cases) EXPECT_EQ(qweb::host_allowed(c.host, c.local, settings), c.allowed) << c.host;
  settings.listen = "0.0.0.0";
  EXPECT_FALSE(qweb::host_allowed("0.0.0.0", "127.0.0.1", settings)) << "a wildcard is no name";
}

// Valid UTF-8 passes through unchanged, including four-byte sequences. Any other byte is read as a
// Latin-1 character and re-encoded, so 0xE9 becomes C3 A9 and a lone 0xC3 becomes C3 83. Overlong
// forms and surrogates count as invalid, so each of their bytes is converted separately. Markup
// characters and CR LF are not escaped.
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
}

TEST(LabelValue, EscapesWhatWouldEndIt) {
  // The quote, backslash and newline are escaped, but the carriage return passes through
  // unchanged.
  EXPECT_EQ(qweb::label_value("a\"b\\c\nd\re"), "a\\\"b\\\\c\\nd\re");
  // Non-UTF-8 bytes are converted as display_text converts them.
  EXPECT_EQ(qweb::label_value("caf\xe9"), "caf\xc3\xa9");
}

// The hex digits come back in upper case. Exactly six colon-separated pairs are accepted, with
// nothing before or after them.
TEST(Validate, MacAddresses) {
  EXPECT_EQ(qweb::normalized_mac("00:3a:99:A1:00:03"), "00:3A:99:A1:00:03");
  for (const char* bad : {"", "00:3A:99:A1:00", "00-3A-99-A1-00-03", "00:3A:99:A1:00:0G", "00:3A:99:A1:00:031",
                          "003A:99:A1:00:03:", " 0:3A:99:A1:00:03"}) {
    EXPECT_FALSE(qweb::normalized_mac(bad)) << bad;
  }
}

// An address must be four decimal parts from 0 to 255 with no leading zeros, optionally followed
// by a port from 1 to 65535. Host names are refused.
TEST(Validate, Addresses) {
  for (const char* good : {"10.0.0.2", "255.255.255.255", "127.0.0.1:16161", "1.2.3.4:1", "0.0.0.0"}) {
    EXPECT_TRUE(qweb::valid_address(good)) << good;
  }
  for (const char* bad : {"", "10.0.0", "10.0.0.2.5", "256.0.0.1", "10.0.0.02", "10.0.0.2:0", "10.0.0.2:65536",
                          "127.0.0.1:161611", "host.example", "10.0.0.2:", "1.1.1.1:1234x", "10..0.1"}) {
    EXPECT_FALSE(qweb::valid_address(bad)) << bad;
  }
}

// The same password hashed twice gives different strings, because each hash has its own salt, yet
// both verify.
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
  // Each of these is rejected rather than matched: an empty string, a bare word, an extra trailing
  // field, 16383 or 4194304 in place of 16384, a 0 in the next field, another scheme name, and a
  // salt or hash that is not in the expected encoding.
  for (const std::string& bad : {std::string(), std::string("plain"), "scrypt$16384$8$1$" + salt_and_hash + "$",
                                 "scrypt$16383$8$1$" + salt_and_hash, "scrypt$4194304$8$1$" + salt_and_hash,
                                 "scrypt$16384$0$1$" + salt_and_hash, "bcrypt$16384$8$1$" + salt_and_hash,
                                 std::string("scrypt$16384$8$1$zz$00")}) {
    EXPECT_FALSE(qweb::verify_password("correct horse", bad)) << bad;
  }
}

// Each width holds at four start offsets, so it depends only on the span and the point count. For
// example, 7 days in 1000 points gives 606 s, because 605 would let an unaligned range touch 1001
// buckets. And 800×999 s gives 1200, since any width of 800 s or more is rounded up to whole
// rollup buckets.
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

// The arguments to observe are an access point, its uptime text, the stamp of its newest client
// reading, and the time of the read. The call returns the last time the access point is known to
// have answered.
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
  // The uptime changed at 1220, which is later than the client stamp of 1100, so 1220 is returned.
  EXPECT_EQ(answers.observe("B", "220", 1100, 1220), 1220);
  // A cleared uptime is no answer.
  EXPECT_EQ(answers.observe("A", "", 900, 1300), 900);
}

// The last complete cycle polled every polled access point: one with an
// uptime stored and no timeout counted answered it.
TEST(AnsweredInLastCycle, OnlyAPolledAccessPointWithAnUptimeAndNoTimeout) {
  struct Case {
    bool polled;
    const char* uptime;
    int64_t timeouts;
    std::optional<int64_t> last_cycle;
    std::optional<int64_t> answered;
  } cases[] = {
      {true, "1234567", 0, 1000, 1000},
      {true, "", 0, 1000, std::nullopt},              // not polled yet since it was added
      {true, "1234567", 1, 1000, std::nullopt},       // silent in the last cycle
      {false, "1234567", 0, 1000, std::nullopt},      // the agent no longer polls it
      {true, "1234567", 0, std::nullopt, std::nullopt},  // no cycle completed yet
  };
  // The last cycle's time is returned only for a polled access point with an uptime, no timeouts
  // and a completed cycle. later_answer returns the later of its two stamps, or the other one when
  // either is missing.
  for (const Case& c : cases) {
    EXPECT_EQ(qweb::answered_in_last_cycle(c.polled, c.uptime, c.timeouts, c.last_cycle), c.answered)
        << c.polled << " '" << c.uptime << "' " << c.timeouts;
  }
  EXPECT_EQ(qweb::later_answer(900, 1000), 1000);
  EXPECT_EQ(qweb::later_answer(std::nullopt, 1000), 1000);
  EXPECT_EQ(qweb::later_answer(900, std::nullopt), 900);
  EXPECT_EQ(qweb::later_answer(std::nullopt, std::nullopt), std::nullopt);
}

TEST(AccessPointUp, AnAnswerWithinThreeCyclesAndFewerThanFiveTimeouts) {
  struct Case {
    int64_t timeouts;
    std::optional<int64_t> last_answer;
    bool up;
  } cases[] = {{0, 1000, true},  {4, 1000, true},          {5, 1000, false},
               {0, 820, true},   {0, 819, false},          {0, std::nullopt, false},
               {0, 1010, true}};  // a stamp a little ahead of the console's clock
  // The checks are made with now at 1000. Four timeouts still count as up and five as down. An
  // answer at 820 is up and one at 819 is down, so the edge lies 180 s back. A stamp ahead of now
  // counts as up.
  for (const Case& c : cases) {
    EXPECT_EQ(qweb::access_point_up(c.timeouts, c.last_answer, 1000), c.up)
        << c.timeouts << " timeouts, last answer " << c.last_answer.value_or(-1);
  }
}

}  // namespace
