// The probe's account of a failure, against real version 3 agents on
// loopback: the simulator, which keeps refusals to itself, and snmpd, which
// answers them with USM reports. Every wrong credential must be named as
// what it is, whichever kind of agent the access point runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/snmpd.h"
#include "tests/support/snmpsim.h"
#include "web/src/probe.h"

namespace {

constexpr char kAuthPhrase[] = "probe-auth-phrase";
constexpr char kPrivPhrase[] = "probe-priv-phrase";
constexpr char kAuthOnlyPhrase[] = "probe-auth-only";

const std::vector<qtest::SnmpUser>& users() {
  static const std::vector<qtest::SnmpUser> list = {
      {"private", "SHA", kAuthPhrase, "AES", kPrivPhrase},
      {"authonly", "MD5", kAuthOnlyPhrase, "", ""},
  };
  return list;
}

ap_credentials v3(const std::string& address, const std::string& user, int16_t level, int16_t auth,
                  const std::string& auth_phrase, int16_t priv = 0, const std::string& priv_phrase = "") {
  ap_credentials c;
  c.apipaddress = address;
  c.snmpversion = 3;
  c.snmpv3username = user;
  c.snmpv3securitylevel = level;
  c.snmpv3authprot = auth;
  c.snmpv3authpassphrase = auth_phrase;
  c.snmpv3privprot = priv;
  c.snmpv3privpassphrase = priv_phrase;
  return c;
}

ap_credentials v2c(const std::string& address, const std::string& community) {
  ap_credentials c;
  c.apipaddress = address;
  c.snmpversion = 1;
  c.snmpcommunity = community;
  return c;
}

struct Case {
  const char* what;
  ap_credentials credentials;
  const char* cause;     // the probe's cause; "" for a working probe
  const char* sentence;  // a piece of the sentence a person reads
};

// Protocol codes as the inventory keeps them.
constexpr int16_t kMd5 = 1, kSha = 2, kDes = 1, kAes = 2;

std::vector<Case> cases(const std::string& address, const std::string& silent) {
  return {
      {"a silent address, version 2c", v2c(silent, "public"), "no_answer", "check the address and port, the community"},
      {"a silent address, version 3", v3(silent, "private", 3, kSha, kAuthPhrase, kAes, kPrivPhrase), "no_answer",
       "check the address and port, and any filter"},
      {"a wrong community", v2c(address, "not-public"), "no_answer", "the community"},
      {"an unknown user", v3(address, "stranger", 1, 0, ""), "unknown_user", "does not know the user name \"stranger\""},
      {"a wrong authentication pass phrase",
       v3(address, "private", 3, kSha, "wrong-auth-phrase", kAes, kPrivPhrase), "wrong_auth",
       "wrong authentication pass phrase"},
      {"a wrong authentication protocol", v3(address, "private", 3, kMd5, kAuthPhrase, kAes, kPrivPhrase),
       "wrong_auth", "wrong authentication pass phrase or protocol"},
      {"a wrong authentication pass phrase without privacy", v3(address, "authonly", 2, kMd5, "wrong-auth-phrase"),
       "wrong_auth", "refused the authentication of the user \"authonly\""},
      {"a wrong privacy pass phrase", v3(address, "private", 3, kSha, kAuthPhrase, kAes, "wrong-priv-phrase"),
       "wrong_priv", "wrong privacy pass phrase"},
      {"a wrong privacy protocol", v3(address, "private", 3, kSha, kAuthPhrase, kDes, kPrivPhrase), "wrong_priv",
       "wrong privacy pass phrase or protocol"},
      {"privacy for a user without it", v3(address, "authonly", 3, kMd5, kAuthOnlyPhrase, kAes, kPrivPhrase),
       "unsupported_security_level", "does not accept this security level for the user \"authonly\""},
  };
}

class ProbeCauses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qtest::SnmpSimOptions options;
    options.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
    options.v3_data_file = qtest::snmpsim_data_file("ap1.snmprec");
    options.v3_users = users();
    sim_ = new qtest::SnmpSim(options);
    snmpd_ = new qtest::Snmpd(users());
    silent_ = new qtest::ReservedPort(/*udp=*/true);
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete snmpd_;
    delete silent_;
  }

  // Runs the table against one agent; what differs between agents is only
  // how they refuse, never what the probe says.
  static void expect_causes(const std::string& agent, const std::string& address) {
    for (const Case& c : cases(address, silent_->address())) {
      qweb::ProbeResult result = qweb::probe_access_point(c.credentials, 1000);
      EXPECT_FALSE(result.ok) << agent << ", " << c.what;
      EXPECT_EQ(result.cause, c.cause) << agent << ", " << c.what << ": " << result.error;
      EXPECT_NE(result.error.find(c.sentence), std::string::npos) << agent << ", " << c.what << ": " << result.error;
      for (const char* secret :
           {kAuthPhrase, kPrivPhrase, kAuthOnlyPhrase, "not-public", "wrong-auth-phrase", "wrong-priv-phrase"}) {
        EXPECT_EQ(result.error.find(secret), std::string::npos) << agent << ", " << c.what << ": " << result.error;
      }
    }
  }

  static qtest::SnmpSim* sim_;
  static qtest::Snmpd* snmpd_;
  static qtest::ReservedPort* silent_;
};

qtest::SnmpSim* ProbeCauses::sim_ = nullptr;
qtest::Snmpd* ProbeCauses::snmpd_ = nullptr;
qtest::ReservedPort* ProbeCauses::silent_ = nullptr;

TEST_F(ProbeCauses, TheSimulatorsSilentRefusalsAreToldApart) { expect_causes("snmpsim", sim_->address()); }

TEST_F(ProbeCauses, SnmpdsReportsAreToldApart) { expect_causes("snmpd", snmpd_->address()); }

TEST_F(ProbeCauses, RightCredentialsStillWorkAfterWrongOnes) {
  // The library keeps the keys of every user it met; a wrong probe must not
  // spoil the next one, nor a right one make a wrong one pass.
  const std::string address = sim_->address();
  EXPECT_FALSE(qweb::probe_access_point(v3(address, "private", 3, kSha, "wrong-auth-phrase", kAes, kPrivPhrase), 1000).ok);
  qweb::ProbeResult right = qweb::probe_access_point(v3(address, "private", 3, kSha, kAuthPhrase, kAes, kPrivPhrase), 1000);
  EXPECT_TRUE(right.ok) << right.error;
  EXPECT_EQ(right.mac, "00:3A:99:A1:00:03");
  EXPECT_EQ(qweb::probe_access_point(v3(address, "private", 3, kSha, kAuthPhrase, kAes, "wrong-priv-phrase"), 1000).cause,
            "wrong_priv");
  // snmpd serves the host's interfaces, which may lack a third: any answer
  // proves the credentials.
  qweb::ProbeResult answered =
      qweb::probe_access_point(v3(snmpd_->address(), "authonly", 2, kMd5, kAuthOnlyPhrase), 1000);
  EXPECT_TRUE(answered.ok || answered.cause == "no_mac") << answered.cause << ": " << answered.error;
}

}  // namespace
