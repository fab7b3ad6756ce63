// Shared pieces of the SNMP tests: access point records, simulated access
// points, the database that receives the logs rows, and clean globals.
#ifndef QUORVANE_TESTS_SNMP_SNMP_FIXTURE_H_
#define QUORVANE_TESTS_SNMP_SNMP_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/db/connection.h"
#include "agent/records.h"
#include "agent/snmp/session.h"
#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace snmptest {

// The version 3 users every simulator of these tests knows.
inline const std::vector<qtest::SnmpUser>& v3_users() {
  static const std::vector<qtest::SnmpUser> users = {
      {"noauth", "", "", "", ""},
      {"md5user", "MD5", "md5-pass-phrase", "", ""},
      {"shauser", "SHA", "sha-pass-phrase", "", ""},
      {"md5des", "MD5", "md5des-auth-phrase", "DES", "md5des-priv-phrase"},
      {"shaaes", "SHA", "shaaes-auth-phrase", "AES", "shaaes-priv-phrase"},
      {"md5aes", "MD5", "md5aes-auth-phrase", "AES", "md5aes-priv-phrase"},
  };
  return users;
}

// A simulator serving `v2c_file` to community "public" and `v3_file` (or the
// same file) to the users above.
inline std::unique_ptr<qtest::SnmpSim> start_sim(const std::string& v2c_file,
                                                 const std::string& v3_file = "") {
  qtest::SnmpSimOptions options;
  options.communities = {{"public", qtest::snmpsim_data_file(v2c_file)}};
  options.v3_data_file = qtest::snmpsim_data_file(v3_file.empty() ? v2c_file : v3_file);
  options.v3_users = v3_users();
  return std::make_unique<qtest::SnmpSim>(options);
}

inline void fill_v2c(ap_entry* ap, const std::string& address,
                     const std::string& community = "public") {
  ap->apipaddress = address;
  ap->snmpversion = 1;
  ap->snmpcommunity = community;
}

// A version 3 record for one of v3_users() at the given security level, its
// protocols given as the inventory codes.
inline void fill_v3(ap_entry* ap, const std::string& address, const std::string& user, int level) {
  ap->apipaddress = address;
  ap->snmpversion = 3;
  ap->snmpv3username = user;
  ap->snmpv3securitylevel = static_cast<int16_t>(level);
  for (const qtest::SnmpUser& known : v3_users()) {
    if (known.name != user) continue;
    ap->snmpv3authprot = known.auth_protocol == "MD5" ? 1 : known.auth_protocol == "SHA" ? 2 : 0;
    ap->snmpv3authpassphrase = known.auth_key;
    ap->snmpv3privprot = known.priv_protocol == "DES" ? 1 : known.priv_protocol == "AES" ? 2 : 0;
    ap->snmpv3privpassphrase = known.priv_key;
  }
}

// An open session, closed when the test is done with it.
class Session {
 public:
  explicit Session(const ap_entry* ap) : session_(open_ap_session(ap)) {}
  ~Session() {
    if (session_ != nullptr) close_ap_session(session_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  netsnmp_session* get() const { return session_; }

 private:
  netsnmp_session* session_;
};

// Requests to a peer that does not answer give up after one try of one
// second, so that a timeout test waits seconds, not the default minutes.
class FastTimeouts {
 public:
  FastTimeouts() {
    init_snmp("snmpapp");
    retries_ = netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES);
    timeout_ = netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT, 1);
  }
  ~FastTimeouts() {
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES, retries_);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT, timeout_);
  }

 private:
  int retries_;
  int timeout_;
};

// Empties the process's lists after every test.
class SnmpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    free_ap_list();
    free_node_list();
    node_count = 0;
  }

  // The entries of node_list in walk order (from the cursor on).
  static std::vector<const node_entry*> clients() {
    std::vector<const node_entry*> list;
    const node_entry* entry = node_list;
    for (int32_t i = 0; i < node_count && entry != nullptr; ++i, entry = entry->next)
      list.push_back(entry);
    return list;
  }

  // The address of a UDP port on loopback held for this test and never
  // answered: requests to it time out.
  std::string silent_address() {
    silent_ports_.push_back(std::make_unique<qtest::ReservedPort>(/*udp=*/true));
    return silent_ports_.back()->address();
  }

 private:
  std::vector<std::unique_ptr<qtest::ReservedPort>> silent_ports_;
};

// Communities of the shared simulator, one per data file it serves over
// version 2c; over version 3 it serves ap2.snmprec to v3_users().
inline constexpr char kAp1[] = "public";
inline constexpr char kRadio2Missing[] = "radio2missing";
inline constexpr char kEdgeValues[] = "edgevalues";

// For suites that only read from their access points: one simulator serves
// the whole suite, started at its first use and stopped after its last test
// (ctest runs each such suite as one test program run).
class SharedSimTest : public SnmpTest {
 protected:
  static const qtest::SnmpSim& sim() {
    std::unique_ptr<qtest::SnmpSim>& shared = slot();
    if (!shared) {
      qtest::SnmpSimOptions options;
      options.communities = {
          {kAp1, qtest::snmpsim_data_file("ap1.snmprec")},
          {kRadio2Missing, qtest::snmpsim_data_file("ap-radio2-missing.snmprec")},
          {kEdgeValues, qtest::snmpsim_data_file("ap-edge-values.snmprec")}};
      options.v3_data_file = qtest::snmpsim_data_file("ap2.snmprec");
      options.v3_users = v3_users();
      shared = std::make_unique<qtest::SnmpSim>(options);
    }
    return *shared;
  }
  static void TearDownTestSuite() { slot().reset(); }

 private:
  static std::unique_ptr<qtest::SnmpSim>& slot() {
    static std::unique_ptr<qtest::SnmpSim> shared;
    return shared;
  }
};

// A fresh database that receives the logs rows of this process.
class LoggedSnmpTest : public SnmpTest {
 protected:
  void SetUp() override {
    qtest::use_for_agent_in_process(db_);
    ASSERT_EQ(odbc_connect(&db_env, &db_conn), 1);
    connected_ = true;
  }
  void TearDown() override {
    SnmpTest::TearDown();
    if (connected_) odbc_disconnect(db_env, db_conn);
    db_env = SQL_NULL_HENV;
    db_conn = SQL_NULL_HDBC;
  }

  // Every logs message, oldest first.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    for (const qtest::Row& row : db_.query("SELECT logmessage FROM logs ORDER BY logtimestamp")) {
      messages.push_back(row.at(0).value_or(""));
    }
    return messages;
  }

  qtest::TestDatabase db_;
  bool connected_ = false;
};

}  // namespace snmptest

#endif  // QUORVANE_TESTS_SNMP_SNMP_FIXTURE_H_
