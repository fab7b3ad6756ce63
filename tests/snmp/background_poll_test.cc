// An access point polled by a child process gives back what polling it here
// gives, and its log rows as texts for this process to write; a child that
// has nothing by its deadline is ended there, and one that ends early says
// how.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "agent/collector.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/status.h"
#include "tests/snmp/snmp_fixture.h"
#include "tests/support/process.h"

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

using namespace std::chrono_literals;

Poller::Clock::time_point in(std::chrono::milliseconds time) { return Poller::Clock::now() + time; }

TEST_F(BackgroundPollTest, GivesWhatPollingHereGives) {
  // A client gone before its details: a log row, and the clients after it
  // without details.
  auto sim = snmptest::start_sim("ap-client-gone.snmprec");
  ap_entry here;
  snmptest::fill_v2c(&here, sim->address());
  {
    snmptest::Session session(&here);
    ASSERT_EQ(get_ap_status(&here, session.get()), 1);
    walk_client_table(&here, session.get());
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
  Poller poll;
  ASSERT_TRUE(poll.start(there));
  PollOutcome outcome = PollOutcome::kNoSession;
  std::vector<std::string> log_texts;
  std::string why;
  ASSERT_EQ(poll.finish(&there, in(60s), &outcome, &log_texts, &why), Poller::Ending::kResult)
      << why;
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
    Poller poll;
    ASSERT_TRUE(poll.start(c.ap));
    PollOutcome outcome = PollOutcome::kCollected;
    std::vector<std::string> log_texts;
    std::string why;
    ASSERT_EQ(poll.finish(&c.ap, in(60s), &outcome, &log_texts, &why), Poller::Ending::kResult)
        << why;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(log_texts, std::vector<std::string>{c.log});
    EXPECT_EQ(node_count, 0);
  }
  EXPECT_TRUE(log_messages().empty());
}

// The library waits 6 seconds for a silent access point (1 second, 5
// retries); a deadline of 1 second ends the child long before, and takes
// nothing from it.
TEST_F(BackgroundPollTest, AChildStillPollingAtItsDeadlineIsEndedThere) {
  ap_entry ap;
  snmptest::fill_v2c(&ap, silent_address());
  Poller poll;
  ASSERT_TRUE(poll.start(ap));
  PollOutcome outcome = PollOutcome::kCollected;
  std::vector<std::string> log_texts;
  std::string why;
  auto began = Poller::Clock::now();
  EXPECT_EQ(poll.finish(&ap, in(1s), &outcome, &log_texts, &why), Poller::Ending::kDeadline);
  EXPECT_LT(Poller::Clock::now() - began, 4s) << "the wait ended at the deadline, not the SNMP one";
  EXPECT_TRUE(log_texts.empty());
  EXPECT_EQ(ap.apmacaddress, "");
  EXPECT_EQ(node_count, 0);
}

// A child killed from outside (here while it waits for its access point,
// and while it polls one) is a result missing, with the signal named for
// the log row.
TEST_F(BackgroundPollTest, AChildKilledFromOutsideGivesNoResultAndSaysHow) {
  for (bool started_first : {false, true}) {
    SCOPED_TRACE(started_first ? "killed while polling" : "killed while waiting");
    ap_entry ap;
    snmptest::fill_v2c(&ap, silent_address());
    std::vector<pid_t> before = qtest::child_pids(getpid());
    Poller poll;
    std::vector<pid_t> after = qtest::child_pids(getpid());
    ASSERT_EQ(after.size(), before.size() + 1);
    pid_t child = after.back();
    for (pid_t p : after) {
      if (std::find(before.begin(), before.end(), p) == before.end()) child = p;
    }
    if (started_first) poll.start(ap);
    kill(child, SIGKILL);
    if (!started_first) poll.start(ap);
    PollOutcome outcome = PollOutcome::kCollected;
    std::vector<std::string> log_texts;
    std::string why;
    EXPECT_EQ(poll.finish(&ap, in(30s), &outcome, &log_texts, &why), Poller::Ending::kNoResult);
    EXPECT_NE(why.find("signal 9"), std::string::npos) << why;
  }
}

// A poller prepared but never needed (an inventory of one access point)
// ends quietly, and no process is left behind.
TEST_F(BackgroundPollTest, APollerNeverStartedEndsWithNothingLeft) {
  std::vector<pid_t> before = qtest::child_pids(getpid());
  { Poller poll; }
  EXPECT_EQ(qtest::child_pids(getpid()), before);
}

}  // namespace
