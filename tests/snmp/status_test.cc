// The status query against simulated access points.
#include "agent/snmp/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/snmp/snmp_fixture.h"

namespace {

using snmptest::fill_v2c;
using snmptest::fill_v3;

// Every test of this fixture reaches the simulator through sim() from its base. Each test picks
// its data by the name given to fill_v2c, or by the v3 user given to fill_v3.
class StatusTest : public snmptest::SharedSimTest {};

// What the agent should decode from one of the main access points.
struct ExpectedStatus {
  // The fields are in the order the tests' brace lists give them, so a reordering here would shift
  // every expected value into the wrong field.
  int16_t ofdm1, client1, client2, channel1, channel2;
  const char* firmware;
  const char* model;
  const char* mac1;
  const char* mac2;
  const char* ap_mac;
  int16_t cck1, power2;
  const char* uptime;
};

// Uses EXPECT_EQ for all thirteen fields, so one wrong field still lets the others be checked and
// reported.
void expect_status(const ap_entry& ap, const ExpectedStatus& want) {
  EXPECT_EQ(ap.radio1ofdmtxlevel, want.ofdm1);
  EXPECT_EQ(ap.radio1clienttxlevel, want.client1);
  EXPECT_EQ(ap.radio2clienttxlevel, want.client2);
  EXPECT_EQ(ap.radio1channel, want.channel1);
  EXPECT_EQ(ap.radio2channel, want.channel2);
  EXPECT_EQ(ap.firmwareversion, want.firmware);
  EXPECT_EQ(ap.model, want.model);
  EXPECT_EQ(ap.radio1macaddr, want.mac1);
  EXPECT_EQ(ap.radio2macaddr, want.mac2);
  EXPECT_EQ(ap.apmacaddress, want.ap_mac);
  EXPECT_EQ(ap.radio1ccktxlevel, want.cck1);
  EXPECT_EQ(ap.radio2txlevel, want.power2);
  EXPECT_EQ(ap.apuptime, want.uptime);
}

// ASSERT rather than EXPECT stops the test when no session exists or the query does not return 1,
// before fields that were never filled are compared.
TEST_F(StatusTest, AllThirteenFieldsOverV2c) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kAp1);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  ASSERT_EQ(get_ap_status(&ap, session.get()), 1);
  expect_status(ap, {2, 1, 3, 6, 36, "12.4(25d)JA1", "AIR-AP1242AG-E-K9", "00:3A:99:A1:00:01",
                     "00:3A:99:A1:00:02", "00:3A:99:A1:00:03", 1, 2, "1234567"});
}

// The same query over SNMPv3 with the shaaes user at security level 3; that data set answers with
// a second access point's values.
TEST_F(StatusTest, AllThirteenFieldsOverV3AuthPriv) {
  ap_entry ap;
  fill_v3(&ap, sim().address(), "shaaes", 3);
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  ASSERT_EQ(get_ap_status(&ap, session.get()), 1);
  expect_status(ap, {4, 3, 5, 11, 149, "15.3(3)JD4", "AIR-CAP2602I-E-K9", "00:3A:99:B2:00:01",
                     "00:3A:99:B2:00:02", "00:3A:99:B2:00:03", 2, 1, "86400"});
}

// Radio two's fields are preset and the data set lacks them. The query must still return 1 and
// leave those four fields as they were, while the fields it does receive are overwritten.
TEST_F(StatusTest, MissingRadioTwoKeepsItsFields) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kRadio2Missing);
  ap.radio2macaddr = "earlier";
  ap.radio2channel = 44;
  ap.radio2txlevel = 4;
  ap.radio2clienttxlevel = 6;
  snmptest::Session session(&ap);
  ASSERT_EQ(get_ap_status(&ap, session.get()), 1);
  EXPECT_EQ(ap.radio2macaddr, "earlier");
  EXPECT_EQ(ap.radio2channel, 44);
  EXPECT_EQ(ap.radio2txlevel, 4);
  EXPECT_EQ(ap.radio2clienttxlevel, 6);
  EXPECT_EQ(ap.apmacaddress, "00:3A:99:A1:00:03");
  EXPECT_EQ(ap.radio1macaddr, "00:3A:99:A1:00:01");
  EXPECT_EQ(ap.radio1channel, 6);
  EXPECT_EQ(ap.apuptime, "1234567");
}

// The out-of-range integers are expected reduced to their low 16 bits: 65537 is 0x10001, giving 1,
// and 65535 is 0xFFFF, giving -1. A value of the wrong SNMP type leaves its field as preset, yet
// the query as a whole still returns 1.
TEST_F(StatusTest, EdgeValuesAndWrongTypes) {
  ap_entry ap;
  fill_v2c(&ap, sim().address(), snmptest::kEdgeValues);
  ap.radio1macaddr = "kept";
  ap.radio2channel = 52;
  snmptest::Session session(&ap);
  ASSERT_EQ(get_ap_status(&ap, session.get()), 1);
  EXPECT_EQ(ap.radio1ofdmtxlevel, 1);     // 65537
  EXPECT_EQ(ap.radio1clienttxlevel, -1);  // 65535
  EXPECT_EQ(ap.radio2clienttxlevel, 0);   // -65536
  EXPECT_EQ(ap.radio1ccktxlevel, -1);
  EXPECT_EQ(ap.radio2txlevel, 12);
  EXPECT_EQ(ap.radio1channel, 11);
  EXPECT_EQ(ap.radio2channel, 52);      // came as OCTET STRING
  EXPECT_EQ(ap.radio1macaddr, "kept");  // came as INTEGER
  EXPECT_EQ(ap.radio2macaddr, "00:00:00:00:00:00");
  EXPECT_EQ(ap.apmacaddress, "00:3A:99:C3:00:00");
  EXPECT_EQ(ap.firmwareversion, "0123456789");
  EXPECT_EQ(ap.model, "");
  EXPECT_EQ(ap.apuptime, "42949672");
}

class StatusFailureTest : public snmptest::LoggedSnmpTest {};

// With nothing answering, the query returns 0, the preset fields stay as they were, and exactly
// one timeout line names the silent address.
TEST_F(StatusFailureTest, NothingListening) {
  snmptest::FastTimeouts fast;
  std::string address = silent_address();
  ap_entry ap;
  fill_v2c(&ap, address);
  ap.apmacaddress = "00:3A:99:A1:00:03";
  ap.radio1channel = 6;
  snmptest::Session session(&ap);
  ASSERT_NE(session.get(), nullptr);
  EXPECT_EQ(get_ap_status(&ap, session.get()), 0);
  EXPECT_EQ(ap.apmacaddress, "00:3A:99:A1:00:03");
  EXPECT_EQ(ap.radio1channel, 6);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Timeout: No Response from " + address});
}

}  // namespace
