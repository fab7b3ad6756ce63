// An access point polled by a child process gives back what polling it here
// gives, and its log rows as texts for this process to write.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "agent/collector.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/status.h"
#include "tests/snmp/snmp_fixture.h"

namespace {

using Polled = std::tuple<std::string, std::string, std::string, std::string, std::string,
                          std::string, int, int, int, int, int, int, int>;

Polled polled_fields(const ap_entry& ap) {
  return {ap.apmacaddress,     ap.radio1macaddr,   ap.radio2macaddr,      ap.apuptime,
          ap.model,            ap.firmwareversion, ap.radio1channel,      ap.radio2channel,
          ap.radio1ccktxlevel, ap.radio1ofdmtxlevel, ap.radio2txlevel, ap.radio1clienttxlevel,
          ap.radio2clienttxlevel};
}

// Every client in node_list order, all fields as one text each.
std::vector<std::string> clients_in_order() {
  std::vector<std::string> rows;
  const node_entry* node = node_list;
  for (int32_t i = 0; i < node_count && node != nullptr; ++i, node = node->next) {
    rows.push_back(node->clientname + "|" + node->clientmacaddress + "|" + node->ssid + "|" +
                   node->clientipaddress + "|" + node->oid_suffix + "|" +
                   std::to_string(node->apinterface) + "|" + std::to_string(node->clientuptime) +
                   "|" + std::to_string(node->rssi) + "|" + std::to_string(node->snr) + "|" +
                   std::to_string(node->datarate) + "|" + std::to_string(node->dups) + "|" +
                   std::to_string(node->retries) + "|" + std::to_string(node->fails) + "|" +
                   std::to_string(node->details_read));
  }
  return rows;
}

class BackgroundPollTest : public snmptest::LoggedSnmpTest {};

TEST_F(BackgroundPollTest, GivesWhatPollingHereGives) {
  // A client gone before its details: a log row, and the clients after it
  // without details.
  auto sim = snmptest::start_sim("ap-client-gone.snmprec");
  ap_entry here;
  snmptest::fill_v2c(&here, sim->address());
  {
    snmptest::Session session(&here);
    ASSERT_EQ(get_ap_status(&here, session.get()), 1);
    walk_client_table(session.get());
    get_client_details(&here, session.get());
  }
  std::vector<std::string> expected_clients = clients_in_order();
  std::vector<std::string> expected_log = log_messages();
  ASSERT_EQ(expected_log.size(), 1u);
  free_node_list();
  node_count = 0;
  db_.exec("DELETE FROM logs");

  ap_entry there;
  snmptest::fill_v2c(&there, sim->address());
  BackgroundPoll poll(there);
  PollOutcome outcome = PollOutcome::kNoSession;
  std::vector<std::string> log_texts;
  ASSERT_TRUE(poll.finish(&there, &outcome, &log_texts));
  EXPECT_EQ(outcome, PollOutcome::kCollected);
  EXPECT_EQ(polled_fields(there), polled_fields(here));
  EXPECT_EQ(clients_in_order(), expected_clients);
  EXPECT_EQ(log_texts, expected_log);
  EXPECT_TRUE(log_messages().empty()) << "the child writes nothing to the database";
}

TEST_F(BackgroundPollTest, FailuresComeBackAsOutcomeAndLogTexts) {
  snmptest::FastTimeouts fast;
  std::string silent = silent_address();
  struct Case {
    const char* what;
    ap_entry ap;
    PollOutcome outcome;
    std::string log;
  };
  std::vector<Case> cases(2);
  cases[0].what = "no answer";
  snmptest::fill_v2c(&cases[0].ap, silent);
  cases[0].outcome = PollOutcome::kNoStatus;
  cases[0].log = "Timeout: No Response from " + silent;
  cases[1].what = "no key from a short pass phrase";
  snmptest::fill_v3(&cases[1].ap, silent, "md5user", 2);
  cases[1].ap.snmpv3authpassphrase = "short";
  cases[1].outcome = PollOutcome::kNoSession;
  cases[1].log = silent +
                 ": SNMP session was not created. Error generating Ku from authentication pass "
                 "phrase.";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackgroundPoll poll(c.ap);
    PollOutcome outcome = PollOutcome::kCollected;
    std::vector<std::string> log_texts;
    ASSERT_TRUE(poll.finish(&c.ap, &outcome, &log_texts));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(log_texts, std::vector<std::string>{c.log});
    EXPECT_EQ(node_count, 0);
  }
  EXPECT_TRUE(log_messages().empty());
}

}  // namespace
