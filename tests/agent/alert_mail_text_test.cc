// The text of alert mail: recipients' addresses from the settings, outside
// texts made fit for a body line, and the body that lists the alerts with
// their access points' names.
#include "agent/alert_mail_text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/db/alerts.h"

namespace {

// Each case gives a settings text, whether parse_addresses accepts it, the addresses expected, and
// the entry it must name as bad. Blank items between commas are skipped and items are trimmed. A
// display name, a bracketed address, one carrying CR LF and one with bytes beyond ASCII are
// refused. Local parts of 244 and 245 bytes make whole addresses of 254 and 255 bytes: the first
// is accepted, the second refused.
TEST(AlertMailText, AddressLists) {
  struct Case {
    std::string list;
    bool ok;
    std::vector<std::string> addresses;
    std::string bad;
  } cases[] = {
      {"", true, {}, ""},
      {" , ,", true, {}, ""},
      {"ops@site.test", true, {"ops@site.test"}, ""},
      {" ops@site.test ,\tnoc@site.test,", true, {"ops@site.test", "noc@site.test"}, ""},
      {"postmaster", true, {"postmaster"}, ""},
      {"ops@site.test, Ops Team", false, {}, "Ops Team"},
      {"<ops@site.test>", false, {}, "<ops@site.test>"},
      {"ops@site.test\r\nRCPT TO:<x@y>", false, {}, "ops@site.test\r\nRCPT TO:<x@y>"},
      {"caf\xC3\xA9@site.test", false, {}, "caf\xC3\xA9@site.test"},
      {std::string(244, 'o') + "@site.test", true, {std::string(244, 'o') + "@site.test"}, ""},
      {std::string(245, 'o') + "@site.test", false, {}, std::string(245, 'o') + "@site.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The list starts out holding "old", so an accepted text must replace it rather than append to
    // it. After a refusal the list is not checked, and bad must stay empty whenever the text is
    // accepted.
    std::vector<std::string> addresses{"old"};
    std::string bad;
    EXPECT_EQ(parse_addresses(c.list, &addresses, &bad), c.ok);
    if (c.ok) {
      EXPECT_EQ(addresses, c.addresses);
    }
    EXPECT_EQ(bad, c.bad);
  }
}

// body_text keeps printable ASCII and well-formed UTF-8. Control bytes and malformed or overlong
// sequences become \xHH escapes, so an outside CR LF can never start a new line. The output ends
// at the first zero byte.
TEST(AlertMailText, OutsideTextsStayOnTheirLine) {
  struct Case {
    std::string text;
    const char* line;
  } cases[] = {
      {"laptop-1", "laptop-1"},
      {"a\r\nBcc: x", "a\\x0D\\x0ABcc: x"},
      {"\t\x1B[31m\x7F", "\\x09\\x1B[31m\\x7F"},
      {"J\xC3\xBCrgen\xE2\x80\x99s", "J\xC3\xBCrgen\xE2\x80\x99s"},  // UTF-8 passes
      {"caf\xE9", "caf\\xE9"},                                       // Latin-1 does not
      {"\xC3", "\\xC3"},                                             // cut character
      {"\xC2\x85", "\\xC2\\x85"},                                    // a C1 control (NEL)
      {"\xC0\xAF", "\\xC0\\xAF"},                                    // overlong '/'
      {std::string("ab\0cd", 5), "ab"},                              // ends at a zero byte
  };
  for (const Case& c : cases) EXPECT_EQ(body_text(c.text), c.line) << c.text;
}

// A cut never splits an escape or a UTF-8 character.
TEST(AlertMailText, OutsideTextsCutWhole) {
  struct Case {
    std::string text;
    size_t max_bytes;
    const char* line;
    bool cut;
  } cases[] = {
      {"laptop-1", 8, "laptop-1", false},
      {"laptop-1", 7, "laptop-", true},
      {"ab\xFF", 5, "ab", true},                   // "\xFF" takes 4
      {"ab\xFF", 6, "ab\\xFF", false},
      {"a\xE2\x80\x99" "b", 3, "a", true},  // a 3-byte character
      {"a\xE2\x80\x99" "b", 4, "a\xE2\x80\x99", true},
      {"", 0, "", false},
  };
  // With a byte budget the text is cut before the first escape or character that would overflow
  // it, and cut tells that something was dropped. For example, "ab\xFF" in 5 gives "ab", since 2
  // bytes plus the 4-byte escape make 6. An exact fit, such as "laptop-1" in 8, is not a cut.
  for (const Case& c : cases) {
    bool cut = false;
    EXPECT_EQ(body_text(c.text, c.max_bytes, &cut), c.line) << c.text << " in " << c.max_bytes;
    EXPECT_EQ(cut, c.cut) << c.text << " in " << c.max_bytes;
  }
}

// However long and odd a client's name, or an access point's name and
// location, no line of the body passes SMTP's limit, and a cut name says so.
TEST(AlertMailText, NoBodyLineOverSmtpsLimit) {
  // Four names stress the limit in different ways: 250 bytes that each grow to a 4-byte escape,
  // 1024 plain bytes, 1024 control bytes, and 398 bytes ending in a three-byte character.
  for (const std::string& name : {std::string(250, '\xFF'), std::string(1024, 'n'),
                                  std::string(1024, '\x01'), std::string(398, 'x') + "\xE2\x80\x99"}) {
    unmailed_alert a;
    a.stationmacaddress = "00:1A:2B:3C:71:01";
    a.apmacaddress = "00:3A:99:AA:00:03";
    a.alertid = kWeakSignalConsecutive;
    a.clientname = name;
    // Fifteen escaped bytes grow to 60, so the address lines are stressed as well.
    a.clientipaddress = std::string(15, '\xFF');
    a.apipaddress = std::string(15, '\xFF');
    a.apname = name;
    a.aplocation = name;
    const std::string body = alert_mail_body({a});
    size_t at = 0;
    while (at < body.size()) {
      size_t end = body.find("\r\n", at);
      // Every line, the last included, must end in CR LF; a missing terminator stops the test
      // here.
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - at, kMaxMailLineLength) << body.substr(at, end - at);
      at = end + 2;
    }
    // The client and access point lines must both mark their cut names before the MAC, and the
    // location line must still appear.
    EXPECT_NE(body.find(" [cut] (00:1A:2B:3C:71:01)"), std::string::npos) << body;
    EXPECT_NE(body.find(" [cut] (00:3A:99:AA:00:03)\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("   Location:     "), std::string::npos) << body;
  }
}

// An access point with a name shows it beside its MAC, and its location on
// a line of its own; one without keeps the MAC alone.
TEST(AlertMailText, AccessPointNamesBesideTheirMacs) {
  unmailed_alert weak;
  weak.stationmacaddress = "00:1A:2B:3C:4D:60";
  weak.apmacaddress = "00:3A:99:A1:00:03";
  weak.alertid = kWeakSignalConsecutive;
  weak.alerttimestamp = 1765939990;
  weak.clientname = "phone-2";
  weak.apname = "Lobby \xE2\x80\x93 east";
  weak.aplocation = "Ground floor\r\nBcc: x";
  unmailed_alert silent;
  // For an access point alert the station and AP MACs are the same, and the expected text has no
  // Client line for it.
  silent.stationmacaddress = silent.apmacaddress = "00:3A:99:B2:00:03";
  silent.alertid = kAccessPointSilent;
  silent.alerttimestamp = 1765939990;
  silent.apname = "Store room";
  unmailed_alert unnamed = silent;
  unnamed.apname.clear();

  const std::string body = alert_mail_body({weak, silent, unnamed});
  // The first fragment shows the location's CR LF escaped on a line of its own. The third shows
  // that an empty apname leaves the MAC alone.
  for (const char* line : {"   Client:       phone-2 (00:1A:2B:3C:4D:60)\r\n"
                           "   Access point: Lobby \xE2\x80\x93 east (00:3A:99:A1:00:03)\r\n"
                           "   Location:     Ground floor\\x0D\\x0ABcc: x\r\n"
                           "   Raised:",
                           "2. Access point not answering (alert 1005)\r\n"
                           "   Access point: Store room (00:3A:99:B2:00:03)\r\n"
                           "   Raised:",
                           "3. Access point not answering (alert 1005)\r\n"
                           "   Access point: 00:3A:99:B2:00:03\r\n"
                           "   Raised:"}) {
    EXPECT_NE(body.find(line), std::string::npos) << line << "\nin\n" << body;
  }
}

// The subject names the access point when all alerts are on one that has a
// name; a name that is not printable ASCII goes as RFC 2047 encoded words.
TEST(AlertMailText, SubjectNamesTheOneAccessPoint) {
  unmailed_alert lobby;
  lobby.apmacaddress = "00:3A:99:A1:00:03";
  lobby.apname = "Lobby";
  unmailed_alert store = lobby;
  store.apmacaddress = "00:3A:99:B2:00:03";
  store.apname = "Store";
  unmailed_alert unnamed = lobby;
  unnamed.apname.clear();
  unmailed_alert hostile = lobby;
  hostile.apname = "Lobby\r\nBcc: x@y";
  // A name appears only when all the alerts share one MAC whose access point has a name. A hostile
  // ASCII name is escaped just as in the body.
  struct Case {
    std::vector<unmailed_alert> alerts;
    std::string subject;
  } cases[] = {
      {{lobby}, "Quorvane Monitor Alert: Lobby (00:3A:99:A1:00:03)"},
      {{lobby, lobby}, "Quorvane Monitor Alert: Lobby (00:3A:99:A1:00:03)"},
      {{lobby, store}, "Quorvane Monitor Alert"},
      {{unnamed}, "Quorvane Monitor Alert"},
      {{hostile}, "Quorvane Monitor Alert: Lobby\\x0D\\x0ABcc: x@y (00:3A:99:A1:00:03)"},
  };
  for (const Case& c : cases) EXPECT_EQ(alert_mail_subject(c.alerts), c.subject);

  // 60 two-byte characters: cut at 120 bytes, encoded in words of whole
  // characters, none longer than 75, that decode to the name.
  unmailed_alert long_name = lobby;
  long_name.apname.clear();
  // Seventy two-byte characters make 140 bytes, more than the 120 kept, so the subject must carry
  // a cut.
  for (int i = 0; i < 70; ++i) long_name.apname += "\xC3\xA9";
  const std::string subject = alert_mail_subject({long_name});
  ASSERT_EQ(subject.rfind("Quorvane Monitor Alert: =?UTF-8?B?", 0), 0u) << subject;
  EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos);
  std::string decoded;
  size_t at = 0;
  while ((at = subject.find("=?UTF-8?B?", at)) != std::string::npos) {
    // at + 10 skips the ten characters of "=?UTF-8?B?"; end + 2 - at is the whole encoded word,
    // closing "?=" included.
    const size_t end = subject.find("?=", at + 10);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - at, 75u);
    gsize length = 0;
    guchar* bytes = g_base64_decode(subject.substr(at + 10, end - at - 10).c_str(), &length);
    EXPECT_TRUE(g_utf8_validate(reinterpret_cast<const char*>(bytes), static_cast<gssize>(length),
                                nullptr));
    decoded.append(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    at = end;
  }
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "\xC3\xA9";
  // The words, decoded in order, give the first 60 characters followed by " [cut]", so the marker
  // travels inside the encoded text. The MAC stays outside as plain ASCII: its 17 characters, the
  // space and the parentheses make the last 20.
  EXPECT_EQ(decoded, expected + " [cut]");
  EXPECT_EQ(subject.substr(subject.size() - 20), " (00:3A:99:A1:00:03)");
}

TEST(AlertMailText, TimesInUtc) {
  EXPECT_EQ(utc_time(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_time(1765939990), "2025-12-17 02:53:10 UTC");
}

TEST(AlertMailText, BodyListsEachAlertBeforeTheSignature) {
  unmailed_alert weak;
  weak.stationmacaddress = "00:1A:2B:3C:4D:60";
  weak.apmacaddress = "00:3A:99:A1:00:03";
  weak.alertid = 1002;
  weak.alerttimestamp = 1765939990;
  // The line feed in the client name must come out as \x0A within the Client line.
  weak.clientname = "phone\n2";
  weak.apipaddress = "10.0.0.2";
  // Each reading lists a time, RSSI and SNR. The second is 60 seconds older, is printed after the
  // first, and is aligned under the value column, 17 spaces in.
  weak.readings = {{1765939990, -85, 5}, {1765939930, -82, 9}};
  unmailed_alert silent;
  silent.stationmacaddress = silent.apmacaddress = "00:3A:99:B2:00:03";
  silent.alertid = 1005;
  silent.alerttimestamp = 1765939990;
  // Only the access point alert sets timeouts, and only its entry shows a Timeouts line.
  silent.timeouts = 5;

  const std::string body = alert_mail_body({weak, silent});
  const std::string list =
      "2 new alerts:\r\n"
      "\r\n"
      "1. Weak signal (readings within a window) (alert 1002)\r\n"
      "   Client:       phone\\x0A2 (00:1A:2B:3C:4D:60)\r\n"
      "   Access point: 00:3A:99:A1:00:03\r\n"
      "   AP address:   10.0.0.2\r\n"
      "   Raised:       2025-12-17 02:53:10 UTC\r\n"
      "   Readings:     2025-12-17 02:53:10 UTC: RSSI -85 dBm, SNR 5 dB\r\n"
      "                 2025-12-17 02:52:10 UTC: RSSI -82 dBm, SNR 9 dB\r\n"
      "\r\n"
      "2. Access point not answering (alert 1005)\r\n"
      "   Access point: 00:3A:99:B2:00:03\r\n"
      "   Raised:       2025-12-17 02:53:10 UTC\r\n"
      "   Timeouts:     5\r\n"
      "\r\n";
  const size_t at = body.find(list);
  ASSERT_NE(at, std::string::npos) << body;
  // The body must open with the notice line, hold the whole list verbatim, and go straight on to
  // the "--" signature separator after the list's blank line.
  EXPECT_EQ(body.rfind("Quorvane Monitor Alert\r\n", 0), 0u) << "the notice comes first";
  EXPECT_EQ(body.compare(at + list.size(), 4, "--\r\n"), 0) << "then the signature";
}

}  // namespace
