// The client table walk and the client details against simulated access
// points.
#include "agent/snmp/client_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/snmp/snmp_fixture.h"

namespace {

using snmptest::fill_v2c;
using snmptest::fill_v3;

struct ExpectedClient {
  int32_t apinterface;
  std::string ssid;
  std::string mac;
  int32_t datarate, clientuptime, rssi, snr, dups, retries, fails;
  std::string name;
  std::string address;
};

void expect_clients(const std::vector<const node_entry*>& actual,
                    const std::vector<ExpectedClient>& expected, bool with_details) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const node_entry& a = *actual[i];
    const ExpectedClient& e = expected[i];
    SCOPED_TRACE(e.mac);
    EXPECT_EQ(a.apinterface, e.apinterface);
    EXPECT_EQ(a.ssid, e.ssid);
    EXPECT_EQ(a.clientmacaddress, e.mac);
    EXPECT_EQ(a.datarate, e.datarate);
    EXPECT_EQ(a.clientuptime, e.clientuptime);
    EXPECT_EQ(a.rssi, e.rssi);
    EXPECT_EQ(a.snr, e.snr);
    EXPECT_EQ(a.dups, e.dups);
    EXPECT_EQ(a.retries, e.retries);
    EXPECT_EQ(a.fails, e.fails);
    EXPECT_EQ(a.clientname, with_details ? e.name : "");
    EXPECT_EQ(a.clientipaddress, with_details ? e.address : "");
  }
}

// ap1.snmprec in walk order: the last client appended first, then the others
// in table order (interface, SSID length, SSID, MAC).
const std::vector<ExpectedClient> kAp1Clients = {
    {2, "guest", "00:1A:2B:3C:4D:62", 6, 45, -87, 4, 7, 150, 22, "tablet-4", "10.0.0.4"},
    {1, "lab", "00:1A:2B:3C:4D:5E", 54, 3600, -45, 40, 1, 12, 0, "laptop-1", "192.168.100.21"},
    {1, "lab", "00:1A:2B:3C:4D:63", 24, 600, -60, 25, 2, 9, 0, "camera-5", "192.168.100.25"},
    {1, "guest", "00:1A:2B:3C:4D:60", 5, 120, -85, 5, 3, 80, 9, "phone-2", "192.168.100.22"},
    {2, "lab", "00:1A:2B:3C:4D:61", 150, 86400, -52, 35, 0, 4, 1, "printer-2", "192.168.100.200"},
};

const std::vector<ExpectedClient> kAp2Clients = {
    {2, "caf\xe9", "00:1A:2B:3C:4E:02", 72, 300, -48, 42, 0, 2, 0, "cafe-till", "172.16.0.12"},
    {1, "lab", "00:1A:2B:3C:4E:03", 27, 900, -58, 30, 1, 7, 0, "scanner-3", "172.16.0.13"},
    {1, "o'hara", "00:1A:2B:3C:4E:01", 65, 7200, -86, 6, 4, 60, 5, "o'hara-laptop", "172.16.0.11"},
};

class ClientTableTest : public snmptest::SharedSimTest {};

TEST_F(ClientTableTest, WalksSeveralAnswersOverV2c) {
  // Five clients of eight columns: forty cells, four answers and more.
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kAp1);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);

  // The table is the last thing the agent has: the walk ends at endOfMibView.
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  EXPECT_EQ(node_count, 5);
  expect_clients(clients(), kAp1Clients, false);
  EXPECT_EQ(clients()[1]->oid_suffix, ".1.3.108.97.98.0.26.43.60.77.94");

  EXPECT_EQ(get_client_details(&ap, session.get()), 1);
  expect_clients(clients(), kAp1Clients, true);
}

TEST_F(ClientTableTest, WalksOverV3WithQuoteAndHighByteSsids) {
  // After its table this agent has another object: the walk stops there.
  ap_entry ap;
  fill_v3(&ap, sim().address(), "shaaes", 3);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  EXPECT_EQ(node_count, 3);
  EXPECT_EQ(get_client_details(&ap, session.get()), 1);
  expect_clients(clients(), kAp2Clients, true);
}

TEST_F(ClientTableTest, NoClients) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kRadio2Missing);
  snmptest::Session session(&ap);
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  EXPECT_EQ(node_count, 0);
  EXPECT_EQ(node_list, nullptr);
  EXPECT_EQ(get_client_details(&ap, session.get()), 1);
}

TEST_F(ClientTableTest, MalformedRowsStayInsideTheirIdentifiers) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kEdgeValues);
  snmptest::Session session(&ap);
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  std::vector<const node_entry*> list = clients();
  ASSERT_EQ(list.size(), 2u);
  // Too short for a MAC: kept in its place so that later columns stay aligned.
  EXPECT_EQ(list[0]->apinterface, 2);
  EXPECT_EQ(list[0]->ssid, "");
  EXPECT_EQ(list[0]->clientmacaddress, "00:00:00:00:00:00");
  EXPECT_EQ(list[0]->oid_suffix, ".2.9");
  EXPECT_EQ(list[0]->rssi, -70);
  // An SSID length of 200 with one character: the SSID ends where the MAC begins.
  EXPECT_EQ(list[1]->ssid, "a");
  EXPECT_EQ(list[1]->clientmacaddress, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(list[1]->datarate, 27);
  EXPECT_EQ(list[1]->rssi, -40);
}

TEST_F(ClientTableTest, SuffixTooLongToAddressACellIsAParseFailure) {
  ap_entry ap;
  fill_v2c(&ap, silent_address());
  netsnmp_session* session = open_ap_session(&ap);
  ASSERT_NE(session, nullptr);
  new_node_entry();
  // A walk never yields it: with the column's 14 sub-identifiers the
  // identifier would have 134, more than any identifier holds.
  std::string suffix;
  for (int i = 0; i < 120; ++i) suffix += ".1";
  node_list->oid_suffix = suffix;

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(get_client_details(&ap, session), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(".1.3.6.1.4.1.9.9.273.1.2.1.1.13" + suffix + ": "), std::string::npos) << err;
  // The session was closed by the failure.
  EXPECT_EQ(close_ap_session(session), 0);
  EXPECT_EQ(node_list->clientname, "");
}

class ClientTableFailureTest : public snmptest::LoggedSnmpTest {};

TEST_F(ClientTableFailureTest, ClientGoneBeforeItsDetails) {
  auto sim = snmptest::start_sim("ap-client-gone.snmprec");
  ap_entry ap;
  fill_v2c(&ap, sim->address());
  snmptest::Session session(&ap);
  ASSERT_EQ(walk_client_table(&ap, session.get()), 1);
  std::vector<const node_entry*> list = clients();
  ASSERT_EQ(list.size(), 3u);

  // Asked in walk order: the last client appended answers, the first one has
  // left, and the one after it is not asked any more.
  EXPECT_EQ(get_client_details(&ap, session.get()), 0);
  EXPECT_EQ(list[0]->clientname, "printer-2");
  EXPECT_EQ(list[0]->clientipaddress, "192.168.100.200");
  EXPECT_EQ(list[1]->clientmacaddress, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(list[1]->clientname, "");
  EXPECT_EQ(list[2]->clientname, "");
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"SNMP data type is incorrect for "
                                     "\".1.3.6.1.4.1.9.9.273.1.2.1.1.13.1.3.108.97.98.0.26.43.60."
                                     "77.94\"."});
}

TEST_F(ClientTableFailureTest, WalkTimeout) {
  snmptest::FastTimeouts fast;
  std::string address = silent_address();
  ap_entry ap;
  fill_v2c(&ap, address);
  snmptest::Session session(&ap);
  EXPECT_EQ(walk_client_table(&ap, session.get()), 1);
  EXPECT_EQ(node_count, 0);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Timeout: No Response from " + address});
}

TEST_F(ClientTableFailureTest, DetailsTimeoutStopsAtTheFirstClient) {
  snmptest::FastTimeouts fast;
  std::string address = silent_address();
  ap_entry ap;
  fill_v2c(&ap, address);
  snmptest::Session session(&ap);
  for (const char* suffix : {".1.1.97.1.2.3.4.5.6", ".1.1.98.1.2.3.4.5.7"}) {
    new_node_entry();
    node_list->oid_suffix = suffix;
  }
  EXPECT_EQ(get_client_details(&ap, session.get()), 0);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Timeout: No Response from " + address});
}

}  // namespace
