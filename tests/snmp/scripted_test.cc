// Answers no well-behaved agent gives, from a scripted responder: error
// statuses, empty answers, identifiers that do not grow, cells past the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/snmp/client_table.h"
#include "agent/snmp/status.h"
#include "tests/snmp/scripted_agent.h"
#include "tests/snmp/snmp_fixture.h"

namespace {

using snmptest::ScriptedAgent;
using snmptest::ScriptedResponse;
using snmptest::ScriptedVarbind;

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctets = 0x04;
constexpr unsigned char kEndOfMibView = 0x82;

// Row r of a made-up table: interface 1, SSID "s", MAC 00:00:00:00:00:r.
std::vector<unsigned long> cell(unsigned long column, unsigned long row) {
  return {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 3, 1, 1, column, 1, 1, 115, 0, 0, 0, 0, 0, row};
}

ScriptedVarbind integer_cell(unsigned long column, unsigned long row, long value) {
  return {cell(column, row), kInteger, snmptest::ber_integer(value)};
}

ScriptedResponse error_status(int errstat) {
  ScriptedResponse response;
  response.errstat = errstat;
  response.errindex = 1;
  return response;
}

// Sessions to the responder give up after one second of silence, so a walk
// that asks more than the script answers ends quickly.
class ScriptedTest : public snmptest::LoggedSnmpTest {
 protected:
  netsnmp_session* open(const ScriptedAgent& agent) {
    snmptest::fill_v2c(&ap_, agent.address());
    session_ = std::make_unique<snmptest::Session>(&ap_);
    return session_->get();
  }

  snmptest::FastTimeouts fast_;
  ap_entry ap_;
  std::unique_ptr<snmptest::Session> session_;
};

TEST_F(ScriptedTest, AnswerWithoutVariablesEndsTheWalk) {
  ScriptedAgent agent({ScriptedResponse{}, ScriptedResponse{}, ScriptedResponse{}});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_EQ(node_count, 0);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ScriptedTest, TooBigIsLoggedAndEndsTheWalk) {
  ScriptedAgent agent({error_status(SNMP_ERR_TOOBIG)});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{
                "Error in packet.\nReason: (tooBig) Response message would have been too large."});
}

TEST_F(ScriptedTest, NoSuchNameEndsTheWalkSilently) {
  ScriptedAgent agent({error_status(SNMP_ERR_NOSUCHNAME)});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ScriptedTest, CellsBeyondTheTableEndTheWalk) {
  ScriptedResponse first;
  for (unsigned long row = 1; row <= 7; ++row) first.varbinds.push_back(integer_cell(1, row, 108));
  for (unsigned long n = 1; n <= 3; ++n) {
    first.varbinds.push_back(
        {{1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 4, 1, n}, kInteger, snmptest::ber_integer(0)});
  }
  ScriptedResponse trap;
  trap.varbinds.push_back(integer_cell(1, 9, 108));
  ScriptedAgent agent({first, trap});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_EQ(node_count, 7);
}

TEST_F(ScriptedTest, IdentifierThatDoesNotGrowEndsTheWalkAfterItsAnswer) {
  ScriptedResponse first;
  for (unsigned long row = 1; row <= 10; ++row) first.varbinds.push_back(integer_cell(1, row, 108));
  // The second answer goes on with row 11, then falls back behind its start.
  ScriptedResponse second;
  second.varbinds.push_back(integer_cell(1, 11, 54));
  second.varbinds.push_back(integer_cell(1, 3, 22));
  ScriptedResponse trap;
  trap.varbinds.push_back(integer_cell(3, 1, -1));
  ScriptedAgent agent({first, second, trap});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 2);
  // Both cells of the last answer were stored.
  ASSERT_EQ(node_count, 12);
  EXPECT_EQ(node_list->clientmacaddress, "00:00:00:00:00:03");
  EXPECT_EQ(node_list->datarate, 11);
}

TEST_F(ScriptedTest, ExceptionValueInsideTheTableEndsTheWalk) {
  ScriptedResponse first;
  first.varbinds.push_back(integer_cell(1, 1, 108));
  first.varbinds.push_back({cell(1, 2), kEndOfMibView, ""});
  ScriptedResponse trap;
  trap.varbinds.push_back(integer_cell(1, 3, 108));
  ScriptedAgent agent({first, trap});
  EXPECT_EQ(walk_client_table(open(agent)), 1);
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_EQ(node_count, 1);
}

TEST_F(ScriptedTest, StatusErrorStatus) {
  ScriptedAgent agent({error_status(SNMP_ERR_TOOBIG)});
  netsnmp_session* session = open(agent);
  ap_.apmacaddress = "00:3A:99:A1:00:03";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_ap_status(&ap_, session), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snmpset: "), std::string::npos) << err;
  EXPECT_EQ(ap_.apmacaddress, "00:3A:99:A1:00:03");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"SNMP STAT_ERROR: " + agent.address()});
}

TEST_F(ScriptedTest, DetailsErrorStatusStopsWithoutARow) {
  ScriptedAgent agent({error_status(SNMP_ERR_GENERR)});
  netsnmp_session* session = open(agent);
  for (const char* suffix : {".1.1.115.0.0.0.0.0.1", ".1.1.115.0.0.0.0.0.2"}) {
    new_node_entry();
    node_list->oid_suffix = suffix;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_client_details(&ap_, session), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("snmpget: "), std::string::npos) << err;
  EXPECT_NE(err.find("SNMP STAT_ERROR\n"), std::string::npos) << err;
  EXPECT_EQ(agent.requests(), 1);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ScriptedTest, DetailsTextsEndAtZeroAndShortAddressesFillWithZeros) {
  const std::vector<unsigned long> name = {1, 3,  6, 1, 4,   1, 9, 9, 273, 1, 2, 1,
                                           1, 13, 1, 1, 115, 0, 0, 0, 0,   0, 1};
  std::vector<unsigned long> address = name;
  address[13] = 16;
  ScriptedResponse answer;
  answer.varbinds.push_back({name, kOctets, std::string("pri\xe9nt\0er", 9)});
  answer.varbinds.push_back({address, kOctets, std::string("\xc0\xa8", 2)});
  ScriptedAgent agent({answer});
  netsnmp_session* session = open(agent);
  new_node_entry();
  node_list->oid_suffix = ".1.1.115.0.0.0.0.0.1";
  EXPECT_EQ(get_client_details(&ap_, session), 1);
  EXPECT_EQ(node_list->clientname, "pri\xe9nt");
  EXPECT_EQ(node_list->clientipaddress, "192.168.0.0");
}

}  // namespace
