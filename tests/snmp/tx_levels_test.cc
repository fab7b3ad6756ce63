// Transmit-power setting against simulated access points that accept SETs
// and refuse chosen values.
#include "agent/snmp/tx_levels.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/snmp/status.h"
#include "tests/snmp/snmp_fixture.h"

namespace {

using snmptest::fill_v2c;
using snmptest::fill_v3;

// Objects whose SET requests are counted in the simulator's log, one for each field of Levels.
const char kClient1[] = "1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1";
const char kClient2[] = "1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2";
const char kOfdm1[] = "1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1";
const char kCck1[] = "1.2.840.10036.4.3.1.10.1";
const char kPower2[] = "1.2.840.10036.4.3.1.10.2";

// Brace lists in the tests fill these in this order: client1, client2, ofdm1, cck1, power2.
struct Levels {
  int16_t client1, client2, ofdm1, cck1, power2;
};

// Appends an access point at the head of ap_list: the last one added is set first.
ap_entry* add_v2c_ap(const std::string& address, const Levels& levels) {
  new_ap_entry();
  ap_entry* ap = ap_list.get();
  fill_v2c(ap, address);
  // Only the five levels set_tx_levels sends are filled; the rest of the entry is what fill_v2c
  // gave it.
  ap->radio1clienttxlevel = levels.client1;
  ap->radio2clienttxlevel = levels.client2;
  ap->radio1ofdmtxlevel = levels.ofdm1;
  ap->radio1ccktxlevel = levels.cck1;
  ap->radio2txlevel = levels.power2;
  return ap;
}

Levels levels_of(const ap_entry& ap) {
  return {ap.radio1clienttxlevel, ap.radio2clienttxlevel, ap.radio1ofdmtxlevel, ap.radio1ccktxlevel,
          ap.radio2txlevel};
}

// What the access point reports now, read with a fresh status query.
Levels read_back(const std::string& address) {
  // A local entry, not one on ap_list, so reading back never changes the levels set_tx_levels left
  // on the list. EXPECT is used because gtest's ASSERT cannot appear in a function that returns a
  // value.
  ap_entry ap;
  fill_v2c(&ap, address);
  snmptest::Session session(&ap);
  EXPECT_EQ(get_ap_status(&ap, session.get()), 1);
  return levels_of(ap);
}

void expect_levels(const Levels& actual, const Levels& expected) {
  EXPECT_EQ(actual.client1, expected.client1);
  EXPECT_EQ(actual.client2, expected.client2);
  EXPECT_EQ(actual.ofdm1, expected.ofdm1);
  EXPECT_EQ(actual.cck1, expected.cck1);
  EXPECT_EQ(actual.power2, expected.power2);
}

// The SET requests of one object the simulator has seen.
int sets_of(const qtest::SnmpSim& sim, const std::string& object) {
  // Counts only log lines that carry both the object in a request var-bind and the SET mark, so
  // read_back's GETs of the same object are not counted.
  std::istringstream lines(sim.log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.find("Request var-binds: " + object + "=") != std::string::npos &&
        line.find(", SET") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class TxLevelsTest : public snmptest::SnmpTest {};

// With ap_list empty there is nothing to set, and the result is 0.
TEST_F(TxLevelsTest, EmptyInventorySendsNothing) { EXPECT_EQ(set_tx_levels(), 0); }

// Levels the simulator accepts: the result is 0, the entry keeps them, the agent reports them
// back, and each object gets exactly one SET.
TEST_F(TxLevelsTest, AllAcceptedKeepsTheDesiredLevels) {
  auto sim = snmptest::start_sim("ap1.snmprec");
  const Levels desired = {4, 6, 7, 3, 8};
  ap_entry* ap = add_v2c_ap(sim->address(), desired);
  EXPECT_EQ(set_tx_levels(), 0);
  expect_levels(levels_of(*ap), desired);
  expect_levels(read_back(sim->address()), desired);
  for (const char* object : {kClient1, kClient2, kOfdm1, kCck1, kPower2}) {
    EXPECT_EQ(sets_of(*sim, object), 1) << object;
  }
}

// -1 and 12 go out unchanged; the log shows the sent value in angle brackets, as in <-1>.
TEST_F(TxLevelsTest, NegativeAndTwelveAreSentAsSuch) {
  auto sim = snmptest::start_sim("ap1.snmprec");
  add_v2c_ap(sim->address(), {-1, 12, -1, 12, -1});
  EXPECT_EQ(set_tx_levels(), 0);
  expect_levels(read_back(sim->address()), {-1, 12, -1, 12, -1});
  EXPECT_EQ(sim->count_log_lines("Request var-binds: " + std::string(kClient1) + "=<-1>"), 1);
  EXPECT_EQ(sim->count_log_lines("Request var-binds: " + std::string(kClient2) + "=<12>"), 1);
}

// Here 8 is refused for radio two's client level. A second SET with 5 follows, the entry and the
// agent both end at 5, and the result is 2.
TEST_F(TxLevelsTest, RefusedRadio2ClientLevelFallsBackToFive) {
  auto sim = snmptest::start_sim("ap-tx-refusing.snmprec");
  ap_entry* ap = add_v2c_ap(sim->address(), {4, 8, 6, 3, 4});
  EXPECT_EQ(set_tx_levels(), 2);
  expect_levels(levels_of(*ap), {4, 5, 6, 3, 4});
  expect_levels(read_back(sim->address()), {4, 5, 6, 3, 4});
  EXPECT_EQ(sets_of(*sim, kClient2), 2);
}

// a is set first: its OFDM 8 is refused and falls back to 7. Then b's power 8 is refused and falls
// back to 5. The result, 2, is that of b's fallback, the last one made.
TEST_F(TxLevelsTest, LastFallbackGivesTheResult) {
  auto first = snmptest::start_sim("ap-tx-refusing.snmprec");
  auto second = snmptest::start_sim("ap-tx-refusing.snmprec");
  // Set in list order: `first` is the head, added last.
  ap_entry* b = add_v2c_ap(second->address(), {4, 6, 6, 3, 8});
  ap_entry* a = add_v2c_ap(first->address(), {4, 6, 8, 3, 4});
  EXPECT_EQ(set_tx_levels(), 2);
  expect_levels(levels_of(*a), {4, 6, 7, 3, 4});
  expect_levels(levels_of(*b), {4, 6, 6, 3, 5});
  expect_levels(read_back(first->address()), {4, 6, 7, 3, 4});
  expect_levels(read_back(second->address()), {4, 6, 6, 3, 5});
}

// On its own, the OFDM fallback from 8 to 7 gives 3, so the 2 above can only have come from b.
TEST_F(TxLevelsTest, OfdmFallbackAloneGivesThree) {
  auto sim = snmptest::start_sim("ap-tx-refusing.snmprec");
  add_v2c_ap(sim->address(), {4, 6, 8, 3, 4});
  EXPECT_EQ(set_tx_levels(), 3);
}

// Each refused SET is sent twice. An object with no fallback gets 2 SETs and keeps 9. An object
// whose fallback is refused as well gets 3 SETs, and the entry still ends holding the fallback: 5,
// 7 and 5.
TEST_F(TxLevelsTest, RefusalsAreRepeatedOnceThenLeft) {
  auto sim = snmptest::start_sim("ap-tx-refusing-fallbacks.snmprec");
  // Objects 1 and 4 refuse 9 and have no fallback; 2, 3 and 5 refuse both
  // their level and their fallback.
  ap_entry* ap = add_v2c_ap(sim->address(), {9, 8, 8, 9, 8});
  EXPECT_EQ(set_tx_levels(), 2);
  expect_levels(levels_of(*ap), {9, 5, 7, 9, 5});
  EXPECT_EQ(sets_of(*sim, kClient1), 2);
  EXPECT_EQ(sets_of(*sim, kCck1), 2);
  for (const char* object : {kClient2, kOfdm1, kPower2})
    EXPECT_EQ(sets_of(*sim, object), 3) << object;
  // Nothing was applied: the agent still reports its own levels.
  expect_levels(read_back(sim->address()), {1, 3, 2, 1, 2});
}

class TxLevelsLoggedTest : public snmptest::LoggedSnmpTest {};

// quiet is the head, so it is set first. Each of its five SETs times out with one log line, no
// fallback is tried, and its levels stay. The answering entry behind it is still set, and the
// result is 0.
TEST_F(TxLevelsLoggedTest, SilentAccessPointGetsFiveTimeoutsAndTheRunGoesOn) {
  snmptest::FastTimeouts fast;
  auto sim = snmptest::start_sim("ap-tx-refusing.snmprec");
  ap_entry* answering = add_v2c_ap(sim->address(), {4, 6, 6, 3, 4});
  const std::string silent = silent_address();
  ap_entry* quiet = add_v2c_ap(silent, {4, 8, 8, 3, 8});  // refused values, were it to answer
  EXPECT_EQ(set_tx_levels(), 0);
  expect_levels(levels_of(*quiet), {4, 8, 8, 3, 8});
  EXPECT_EQ(log_messages(), std::vector<std::string>(5, "Timeout: No Response from " + silent));
  expect_levels(levels_of(*answering), {4, 6, 6, 3, 4});
  expect_levels(read_back(sim->address()), {4, 6, 6, 3, 4});
}

// All three refusable values of 8 would fall back if refused. A failed exchange is not a refusal,
// so they stay 8, the result is 0, stderr shows one snmpset label per object, and nothing is
// logged.
TEST_F(TxLevelsLoggedTest, FailedExchangesNeitherFallBackNorLog) {
  // A wrong key: every SET comes back as a failed exchange, not as a refusal.
  snmptest::FastTimeouts fast;
  auto sim = snmptest::start_sim("ap-tx-refusing.snmprec");
  new_ap_entry();
  ap_entry* ap = ap_list.get();
  fill_v3(ap, sim->address(), "md5user", 2);
  ap->snmpv3authpassphrase = "wrong-pass-phrase";
  ap->radio2clienttxlevel = 8;
  ap->radio1ofdmtxlevel = 8;
  ap->radio2txlevel = 8;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_tx_levels(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ap->radio2clienttxlevel, 8);
  EXPECT_EQ(ap->radio1ofdmtxlevel, 8);
  EXPECT_EQ(ap->radio2txlevel, 8);
  int labels = 0;
  // Restarts the search one character past each match, so every label is counted once.
  for (size_t at = err.find("snmpset: "); at != std::string::npos;
       at = err.find("snmpset: ", at + 1)) {
    ++labels;
  }
  EXPECT_EQ(labels, 5) << err;
  EXPECT_TRUE(log_messages().empty());
}

// The v3 entry at the head gets no session, as the logged message shows. The run stops there with
// 0, so the v2c entry behind it receives no SET at all.
TEST_F(TxLevelsLoggedTest, FirstAccessPointWithoutSessionStopsTheRun) {
  auto sim = snmptest::start_sim("ap1.snmprec");
  add_v2c_ap(sim->address(), {4, 6, 7, 3, 8});
  new_ap_entry();
  fill_v3(ap_list.get(), "127.0.0.1:16161", "md5user", 2);
  ap_list->snmpv3authpassphrase = "7-chars";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(set_tx_levels(), 0);
  ::testing::internal::GetCapturedStderr();
  for (const char* object : {kClient1, kClient2, kOfdm1, kCck1, kPower2}) {
    EXPECT_EQ(sets_of(*sim, object), 0) << object;
  }
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"127.0.0.1:16161: SNMP session was not created. Error "
                                     "generating Ku from authentication pass phrase."});
}

}  // namespace
