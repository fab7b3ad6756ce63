// Sessions opened from credentials alone: they reach a simulated access
// point over version 2c and version 3, and a session that cannot be opened
// says why without reporting it anywhere itself.
#include "core/snmp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/snmp_pdu.h"
#include "core/values.h"
#include "tests/support/snmpsim.h"

namespace {

// Opens SNMP sessions from credentials alone and checks them against a simulated access point. The
// simulator serves one data file to the community "public" and to a single version 3 user with SHA
// and AES. A session that opens is checked by reading interface 3's MAC with a GET. A session that
// fails must return a null session and the SnmpOpenFailure kind, and it must not print its own
// reports. Sessions are closed through SessionPtr whether or not the test asserts.
struct SessionCloser {
  void operator()(netsnmp_session* session) const { snmp_close(session); }
};
using SessionPtr = std::unique_ptr<netsnmp_session, SessionCloser>;

// Version code 1 is the one these tests use for version 2c.
ap_credentials v2c(const std::string& address, const std::string& community) {
  ap_credentials c;
  c.apipaddress = address;
  c.snmpversion = 1;
  c.snmpcommunity = community;
  return c;
}

// The user name is fixed to the one the simulator knows; the level and protocol codes are passed
// through as given.
ap_credentials v3(const std::string& address, int16_t level, int16_t auth, const std::string& auth_phrase,
                  int16_t priv, const std::string& priv_phrase) {
  ap_credentials c;
  c.apipaddress = address;
  c.snmpversion = 3;
  c.snmpv3username = "shaaes";
  c.snmpv3securitylevel = level;
  c.snmpv3authprot = auth;
  c.snmpv3authpassphrase = auth_phrase;
  c.snmpv3privprot = priv;
  c.snmpv3privpassphrase = priv_phrase;
  return c;
}

// The MAC of interface 3, read over the session; empty when none came.
std::string interface3_mac(netsnmp_session* session) {
  // Sends a GET with a null value bound to the MAC object, and returns an empty text if building,
  // sending, or the response's type fails.
  PduPtr request = new_request(SNMP_MSG_GET);
  ObjectId name;
  if (!request || !parse_object_id(".1.3.6.1.2.1.2.2.1.6.3", &name)) return "";
  snmp_add_null_var(request.get(), name.ids, name.length);
  PduPtr response;
  if (send_request(session, std::move(request), &response) != STAT_SUCCESS) return "";
  const netsnmp_variable_list* value = response->variables;
  if (value == nullptr || value->type != ASN_OCTET_STR) return "";
  return mac_text(value->val.string, value->val_len);
}

class SnmpSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qtest::SnmpSimOptions options;
    options.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
    options.v3_data_file = qtest::snmpsim_data_file("ap1.snmprec");
    options.v3_users = {{"shaaes", "SHA", "shaaes-auth-phrase", "AES", "shaaes-priv-phrase"}};
    sim_ = new qtest::SnmpSim(options);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static qtest::SnmpSim* sim_;
};
qtest::SnmpSim* SnmpSessionTest::sim_ = nullptr;

TEST_F(SnmpSessionTest, ReachesTheAccessPointOverV2cAndV3) {
  for (const ap_credentials& credentials :
       {v2c(sim_->address(), "public"),
        v3(sim_->address(), 3, 2, "shaaes-auth-phrase", 2, "shaaes-priv-phrase")}) {
    // Starting from a failure value proves that a successful open resets it to kNone.
    SnmpOpenFailure failure = SnmpOpenFailure::kOpen;
    SessionPtr session(open_snmp_session(credentials, &failure));
    ASSERT_NE(session, nullptr) << "version code " << credentials.snmpversion;
    EXPECT_EQ(failure, SnmpOpenFailure::kNone);
    EXPECT_EQ(interface3_mac(session.get()), "00:3A:99:A1:00:03")
        << "version code " << credentials.snmpversion;
  }
}

TEST_F(SnmpSessionTest, FailuresAreReturnedAndNothingIsWritten) {
  const std::string address = sim_->address();
  struct Case {
    const char* what;
    ap_credentials credentials;
    SnmpOpenFailure expected;
  } cases[] = {
      {"unknown authentication protocol", v3(address, 2, 3, "long-enough", 0, ""),
       SnmpOpenFailure::kAuthKey},
      {"authentication pass phrase of 7", v3(address, 2, 1, "1234567", 0, ""),
       SnmpOpenFailure::kAuthKey},
      {"unknown privacy protocol", v3(address, 3, 1, "long-enough", 3, "long-enough"),
       SnmpOpenFailure::kPrivKey},
      {"privacy pass phrase of 7", v3(address, 3, 2, "long-enough", 2, "1234567"),
       SnmpOpenFailure::kPrivKey},
      {"a port beyond 65535", v2c("127.0.0.1:70000", "public"), SnmpOpenFailure::kOpen},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Starting from kNone proves that a failed open writes its own failure kind.
    SnmpOpenFailure failure = SnmpOpenFailure::kNone;
    SessionPtr session(open_snmp_session(c.credentials, &failure));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(session, nullptr) << c.what;
    EXPECT_EQ(failure, c.expected) << c.what;
    // The library may log its own reason (a pass phrase too short); the
    // reports are the caller's to make.
    EXPECT_EQ(out, "") << c.what;
    // Each of these reports is the caller's to write, so none may appear in the captured standard
    // error.
    for (const char* report : {"ack:", "Error generating Ku", "SNMP session was not created"}) {
      EXPECT_EQ(err.find(report), std::string::npos) << c.what << ": " << err;
    }
  }
}

}  // namespace
