// Sessions over version 2c and every version 3 security level against a
// simulated access point, and the failures of opening one.
#include "agent/snmp/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <string>
#include <vector>

#include "agent/snmp/client_table.h"
#include "agent/snmp/status.h"
#include "tests/snmp/snmp_fixture.h"

namespace {

using snmptest::fill_v2c;
using snmptest::fill_v3;

class SessionTest : public snmptest::SharedSimTest {};

TEST_F(SessionTest, V2cWithCommunityIgnoresV3Columns) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kAp1);
  // Nonsense version 3 columns must not matter for version 2c.
  ap.snmpv3username = "nobody";
  ap.snmpv3securitylevel = 3;
  ap.snmpv3authprot = 9;
  ap.snmpv3authpassphrase = "short";
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  EXPECT_EQ(get_ap_status(&ap, session.get()), 1);
  EXPECT_EQ(ap.apmacaddress, "00:3A:99:A1:00:03");
}

struct V3Case {
  const char* user;
  int level;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const V3Case& c, std::ostream* out) { *out << c.user << " at level " << c.level; }

class V3SessionTest : public snmptest::SharedSimTest,
                      public ::testing::WithParamInterface<V3Case> {};

TEST_P(V3SessionTest, ReadsTheV3AccessPoint) {
  ap_entry ap;
  fill_v3(&ap, sim().address(), GetParam().user, GetParam().level);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  ASSERT_EQ(get_ap_status(&ap, session.get()), 1);
  EXPECT_EQ(ap.apmacaddress, "00:3A:99:B2:00:03");
  EXPECT_EQ(ap.firmwareversion, "15.3(3)JD4");
}

INSTANTIATE_TEST_SUITE_P(SecurityLevels, V3SessionTest,
                         ::testing::Values(V3Case{"noauth", 1}, V3Case{"md5user", 2},
                                           V3Case{"shauser", 2}, V3Case{"md5des", 3},
                                           V3Case{"shaaes", 3},
                                           // The privacy key comes from the MD5 hash even for AES.
                                           V3Case{"md5aes", 3}),
                         [](const ::testing::TestParamInfo<V3Case>& info) {
                           return std::string(info.param.user);
                         });

TEST_F(SessionTest, ClosingTwiceIsHarmless) {
  ap_entry ap;
  fill_v2c(&ap, silent_address());
  netsnmp_session* session = open_ap_session(&ap);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(close_ap_session(session), 1);
  EXPECT_EQ(close_ap_session(session), 0);
}

TEST_F(SessionTest, EightCharacterPassPhraseIsEnough) {
  ap_entry ap;
  fill_v3(&ap, silent_address(), "md5user", 2);
  ap.snmpv3authpassphrase = "12345678";
  netsnmp_session* session = open_ap_session(&ap);
  EXPECT_NE(session, nullptr);
  close_ap_session(session);
}

class SessionFailureTest : public snmptest::LoggedSnmpTest {
 protected:
  // Opens a session that must fail; returns the library's log lines.
  std::string open_failing(const ap_entry& ap) {
    ::testing::internal::CaptureStderr();
    netsnmp_session* session = open_ap_session(&ap);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(session, nullptr);
    if (session != nullptr) close_ap_session(session);
    return err;
  }
};

TEST_F(SessionFailureTest, ShortAuthenticationPassPhrase) {
  ap_entry ap;
  fill_v3(&ap, "127.0.0.1:16161", "md5user", 2);
  ap.snmpv3authpassphrase = "1234567";
  std::string err = open_failing(ap);
  EXPECT_NE(err.find("ack: "), std::string::npos) << err;
  EXPECT_NE(err.find("Error generating Ku from authentication pass phrase.\n"), std::string::npos);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"127.0.0.1:16161: SNMP session was not created. Error "
                                     "generating Ku from authentication pass phrase."});
}

TEST_F(SessionFailureTest, UnknownAuthenticationProtocol) {
  for (int16_t code : {0, 3}) {
    ap_entry ap;
    fill_v3(&ap, "127.0.0.1:16161", "shaaes", 3);
    ap.snmpv3authprot = code;
    open_failing(ap);
  }
  EXPECT_EQ(log_messages(),
            std::vector<std::string>(2,
                                     "127.0.0.1:16161: SNMP session was not created. Error "
                                     "generating Ku from authentication pass phrase."));
}

TEST_F(SessionFailureTest, PrivacyKeyFailures) {
  ap_entry unknown;
  fill_v3(&unknown, "127.0.0.1:16161", "shaaes", 3);
  unknown.snmpv3privprot = 3;
  std::string err = open_failing(unknown);
  EXPECT_NE(err.find("Error generating Ku from privacy pass phrase.\n"), std::string::npos) << err;

  ap_entry short_phrase;
  fill_v3(&short_phrase, "127.0.0.1:16161", "md5des", 3);
  short_phrase.snmpv3privpassphrase = "7chars!";
  open_failing(short_phrase);

  EXPECT_EQ(log_messages(),
            std::vector<std::string>(2,
                                     "127.0.0.1:16161: SNMP session was not created. Error "
                                     "generating Ku from privacy pass phrase."));
}

TEST_F(SessionFailureTest, AuthenticationLevelNeedsNoPrivacyPhrase) {
  ap_entry ap;
  fill_v3(&ap, silent_address(), "md5user", 2);
  ap.snmpv3privprot = 7;
  ap.snmpv3privpassphrase = "";
  netsnmp_session* session = open_ap_session(&ap);
  EXPECT_NE(session, nullptr);
  close_ap_session(session);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(SessionFailureTest, PeerTheLibraryCannotOpen) {
  ap_entry ap;
  fill_v2c(&ap, "127.0.0.1:notaport");
  open_failing(ap);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"127.0.0.1:notaport: SNMP session was not created."});
}

TEST_F(SessionFailureTest, SilentV3PeerStillGetsASession) {
  // Opening does not contact the peer; its silence shows at the first
  // request, whose engine discovery the library reports as a failed exchange.
  snmptest::FastTimeouts fast;
  std::string address = silent_address();
  ap_entry ap;
  fill_v3(&ap, address, "shaaes", 3);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_ap_status(&ap, session.get()), 0);
  ::testing::internal::GetCapturedStderr();
  // The library's error for the silence is no timeout, so a second row
  // says what it was.
  std::vector<std::string> rows = log_messages();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      address + ": SNMP request failed: no answer (check the address and port, and any filter on "
                                "the way)",
                      "SNMP STAT_ERROR: " + address}));
}

TEST_F(SessionFailureTest, WrongKeyIsRefusedByThePeer) {
  auto sim = snmptest::start_sim("ap1.snmprec", "ap2.snmprec");
  ap_entry ap;
  fill_v3(&ap, sim->address(), "md5user", 2);
  ap.snmpv3authpassphrase = "not-the-right-phrase";
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_ap_status(&ap, session.get()), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snmpset: "), std::string::npos) << err;
  EXPECT_TRUE(ap.apmacaddress.empty());
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  EXPECT_EQ(node_count, 0);
  // Only the status query, which decides whether the access point counts
  // as answering, says why.
  std::vector<std::string> rows = log_messages();
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> expected = {
      "SNMP STAT_ERROR: " + sim->address(), "SNMP bulk walk: No Response from " + sim->address(),
      sim->address() + ": SNMP request failed: the access point refused the authentication of the user "
                       "\"md5user\": wrong authentication pass phrase or protocol"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

TEST_F(SessionFailureTest, RefusedVersion3RequestsSayWhy) {
  auto sim = snmptest::start_sim("ap1.snmprec", "ap2.snmprec");
  snmptest::FastTimeouts fast;
  struct Case {
    const char* what;
    const char* user;
    int level;
    const char* priv_phrase;  // null: the user's own
    std::vector<std::string> rows;  // after the address
  } cases[] = {
      {"unknown user", "nosuchuser", 1, nullptr,
       {"SNMP STAT_ERROR: ", ": SNMP request failed: the access point does not know the user name \"nosuchuser\""}},
      {"level the user lacks", "shaaes", 1, nullptr,
       {"SNMP STAT_ERROR: ",
        ": SNMP request failed: the access point does not accept this security level for the user \"shaaes\""}},
      // The simulator drops what it cannot decrypt: only the engine's answer
      // to discovery tells this from silence.
      // (Another user than above: the library keeps the keys of every user
      // it met in a process, as a worker meets each only once.)
      {"wrong privacy pass phrase", "md5des", 3, "not-the-priv-phrase",
       {"Timeout: No Response from ",
        ": SNMP request failed: the access point answers but ignores the requests of the user \"md5des\": "
        "check the pass phrases, their protocols and the security level"}},
  };
  for (const Case& c : cases) {
    db_.exec("DELETE FROM logs");
    ap_entry ap;
    fill_v3(&ap, sim->address(), c.user, c.level);
    if (c.priv_phrase != nullptr) ap.snmpv3privpassphrase = c.priv_phrase;
    snmptest::Session session(&ap);
    ASSERT_NE(session.get(), nullptr) << c.what;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get_ap_status(&ap, session.get()), 0) << c.what;
    ::testing::internal::GetCapturedStderr();
    // Both rows come within one second, in either order.
    std::vector<std::string> rows = log_messages();
    std::vector<std::string> expected = {c.rows[0] + sim->address(), sim->address() + c.rows[1]};
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << c.what;
  }
}

}  // namespace
