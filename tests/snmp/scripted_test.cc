// Answers no well-behaved agent gives, from a scripted responder: error
// statuses, empty answers, identifiers that do not grow, cells past the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <utility>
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

// Where a walk ends, and what it keeps and logs on the way.
struct WalkEnd {
  const char* name;
  std::vector<ScriptedResponse> script;  // the answers, in order
  int requests;                          // asked before the walk ended
  int32_t clients;                       // node_count after the walk
  const char* last_mac;                  // the newest entry's MAC, when any
  int32_t last_datarate;
  std::vector<std::string> logs;
};

void PrintTo(const WalkEnd& end, std::ostream* out) { *out << end.name; }

// An answer of column 1 cells of the given rows, each with the same value.
ScriptedResponse rows_of_column_1(unsigned long first, unsigned long last, long value) {
  ScriptedResponse response;
  for (unsigned long row = first; row <= last; ++row) {
    response.varbinds.push_back(integer_cell(1, row, value));
  }
  return response;
}

std::vector<WalkEnd> walk_ends() {
  // What a walk that went too far would get next.
  ScriptedResponse trap = rows_of_column_1(9, 9, 108);

  ScriptedResponse beyond = rows_of_column_1(1, 7, 108);
  for (unsigned long n = 1; n <= 3; ++n) {
    beyond.varbinds.push_back(
        {{1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 4, 1, n}, kInteger, snmptest::ber_integer(0)});
  }
  // The second answer goes on with row 11, then falls back behind its start.
  ScriptedResponse falls_back = rows_of_column_1(11, 11, 54);
  falls_back.varbinds.push_back(integer_cell(1, 3, 22));
  ScriptedResponse exception = rows_of_column_1(1, 1, 108);
  exception.varbinds.push_back({cell(1, 2), kEndOfMibView, ""});

  return {
      {"AnswerWithoutVariables", {ScriptedResponse{}, ScriptedResponse{}}, 1, 0, "", 0, {}},
      {"NoSuchNameIsSilent", {error_status(SNMP_ERR_NOSUCHNAME)}, 1, 0, "", 0, {}},
      {"CellsBeyondTheTable", {beyond, trap}, 1, 7, "00:00:00:00:00:07", 54, {}},
      // Both cells of the last answer are stored.
      {"IdentifierThatDoesNotGrow",
       {rows_of_column_1(1, 10, 108), falls_back, trap},
       2,
       12,
       "00:00:00:00:00:03",
       11,
       {}},
      {"ExceptionValueInsideTheTable", {exception, trap}, 1, 1, "00:00:00:00:00:01", 54, {}},
  };
}

class WalkEndTest : public ScriptedTest, public ::testing::WithParamInterface<WalkEnd> {};

TEST_P(WalkEndTest, EndsThereKeepingWhatItStored) {
  const WalkEnd& end = GetParam();
  ScriptedAgent agent(end.script);
  EXPECT_EQ(walk_client_table(&ap_, open(agent)), 1);
  EXPECT_EQ(agent.requests(), end.requests);
  ASSERT_EQ(node_count, end.clients);
  if (end.clients > 0) {
    EXPECT_EQ(node_list->clientmacaddress, end.last_mac);
    EXPECT_EQ(node_list->datarate, end.last_datarate);
  }
  EXPECT_EQ(log_messages(), end.logs);
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkEndTest, ::testing::ValuesIn(walk_ends()),
                         [](const ::testing::TestParamInfo<WalkEnd>& info) {
                           return std::string(info.param.name);
                         });

constexpr unsigned long kTableRoot[] = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 3, 1};

bool starts_in_column(const snmptest::ScriptedRequest& request, unsigned long column) {
  const std::vector<unsigned long>& name = request.names.at(0);
  return name.size() >= 14 && std::equal(std::begin(kTableRoot), std::end(kTableRoot),
                                         name.begin()) && name[12] == 1 && name[13] == column;
}

// Rows 1 and 2 of a table whose columns 1 to 12 all exist: the walk asks
// for the stored columns only. It stops an answer at the last row of
// column 4, goes on at column 10, and takes one cell past column 12.
TEST_F(ScriptedTest, WalkAsksForStoredColumnsOnly) {
  auto cells = [](std::vector<std::pair<unsigned long, unsigned long>> at) {
    ScriptedResponse response;
    for (auto [column, row] : at)
      response.varbinds.push_back(integer_cell(column, row, static_cast<long>(100 * column + row)));
    return response;
  };
  ScriptedAgent agent({
      cells({{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}}),  // cut short by the agent
      cells({{4, 2}}),
      cells({{10, 1}, {10, 2}, {11, 1}, {11, 2}, {12, 1}}),
      cells({{12, 2}, {13, 1}}),
  });
  EXPECT_EQ(walk_client_table(&ap_, open(agent)), 1);
  std::vector<snmptest::ScriptedRequest> asked = agent.received();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1].third, 1) << "only what is left of column 4";
  EXPECT_TRUE(starts_in_column(asked[2], 10)) << "column 5 to 9 are not asked for";
  EXPECT_EQ(asked[2].names[0].size(), 14u) << "from the column's beginning";
  EXPECT_EQ(asked[3].third, 2) << "the rest of column 12 and one cell to see the end";
  for (const snmptest::ScriptedRequest& request : asked) {
    EXPECT_EQ(request.type, 0xA5);
    EXPECT_EQ(request.second, 0);
  }
  ASSERT_EQ(node_count, 2);
  const node_entry* second = node_list;
  const node_entry* first = node_list->next;
  EXPECT_EQ(first->datarate, 101 / 2);
  EXPECT_EQ(second->rssi, 302);
  EXPECT_EQ(first->snr, 401);
  EXPECT_EQ(second->snr, 402);
  EXPECT_EQ(first->dups, 1001);
  EXPECT_EQ(second->fails, 1202);
  EXPECT_FALSE(ap_.maxmessagesize_lowered);
}

// An answer too big for the access point: the same cells are asked for in
// halves until one fits, the access point's maximum is lowered for the
// requests that follow, and a single cell too big ends the walk as an error.
TEST_F(ScriptedTest, WalkTooBigHalvesTheRequest) {
  ScriptedResponse too_big = error_status(SNMP_ERR_TOOBIG);
  ScriptedAgent agent({too_big, too_big, rows_of_column_1(1, 3, 108), rows_of_column_1(4, 4, 54),
                       too_big, too_big, too_big, too_big, too_big, too_big, too_big, too_big});
  ap_.maxmessagesize = 0;  // none set: the default
  EXPECT_EQ(walk_client_table(&ap_, open(agent)), 1);
  std::vector<snmptest::ScriptedRequest> asked = agent.received();
  ASSERT_GE(asked.size(), 5u);
  EXPECT_GT(asked[0].third, 1);
  EXPECT_EQ(asked[1].third, asked[0].third / 2);
  EXPECT_EQ(asked[2].third, asked[1].third / 2);
  EXPECT_TRUE(ap_.maxmessagesize_lowered);
  EXPECT_GT(ap_.maxmessagesize, 0);
  EXPECT_LT(ap_.maxmessagesize, 1472);
  for (size_t i = 4; i + 1 < asked.size(); ++i) EXPECT_EQ(asked[i + 1].third, asked[i].third / 2);
  EXPECT_EQ(asked.back().third, 1);
  EXPECT_EQ(node_count, 4);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Error in packet.\nReason: (tooBig) Response "
                                                     "message would have been too large."});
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

// Clients made as a walk makes them: row 1, 2, 3; asked from the cursor on,
// that is 3, 1, 2.
std::vector<node_entry*> three_clients() {
  std::vector<node_entry*> made;
  for (const char* suffix :
       {".1.1.115.0.0.0.0.0.1", ".1.1.115.0.0.0.0.0.2", ".1.1.115.0.0.0.0.0.3"}) {
    new_node_entry();
    node_list->oid_suffix = suffix;
    made.push_back(node_list);
  }
  return made;
}

std::vector<unsigned long> details_cell(unsigned long column, unsigned long row) {
  return {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 2, 1, 1, column, 1, 1, 115, 0, 0, 0, 0, 0, row};
}

void answer_details(ScriptedResponse* answer, unsigned long row, const std::string& name) {
  answer->varbinds.push_back({details_cell(13, row), kOctets, name});
  answer->varbinds.push_back({details_cell(16, row), kOctets, std::string("\x0a\x00\x00", 3) + char(row)});
}

TEST_F(ScriptedTest, DetailsOfSeveralClientsInOneRequest) {
  ScriptedResponse answer;
  for (unsigned long row : {3, 1, 2}) answer_details(&answer, row, "host-" + std::to_string(row));
  ScriptedAgent agent({answer});
  netsnmp_session* session = open(agent);
  std::vector<node_entry*> clients = three_clients();
  EXPECT_EQ(get_client_details(&ap_, session), 1);
  EXPECT_EQ(agent.requests(), 1);
  for (unsigned long row : {1, 2, 3}) {
    const node_entry* client = clients[row - 1];
    EXPECT_EQ(client->clientname, "host-" + std::to_string(row));
    EXPECT_EQ(client->clientipaddress, "10.0.0." + std::to_string(row));
    EXPECT_TRUE(client->details_read);
  }
}

// A batch refused as a whole is asked again client by client, so that each
// failure is met and reported as it would be alone.
TEST_F(ScriptedTest, RefusedBatchIsAskedOneByOne) {
  struct Case {
    const char* what;
    ScriptedResponse batch_answer;
  };
  ScriptedResponse short_answer;  // fewer variables than asked
  answer_details(&short_answer, 3, "host-3");
  std::vector<Case> cases = {{"error status", error_status(SNMP_ERR_GENERR)},
                             {"variables missing", short_answer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedResponse first, gone;
    answer_details(&first, 3, "host-3");
    gone.varbinds.push_back({details_cell(13, 1), 0x81, ""});  // noSuchInstance
    gone.varbinds.push_back({details_cell(16, 1), 0x81, ""});
    ScriptedAgent agent({c.batch_answer, first, gone});
    netsnmp_session* session = open(agent);
    std::vector<node_entry*> clients = three_clients();
    EXPECT_EQ(get_client_details(&ap_, session), 0);
    EXPECT_EQ(agent.requests(), 3) << "the batch, then client 3, then client 1; 2 not asked";
    EXPECT_EQ(clients[2]->clientname, "host-3");
    EXPECT_TRUE(clients[2]->details_read);
    EXPECT_FALSE(clients[0]->details_read);
    EXPECT_FALSE(clients[1]->details_read);
    EXPECT_EQ(clients[1]->clientname, "");
    EXPECT_EQ(log_messages(), std::vector<std::string>{"SNMP data type is incorrect for "
                                                       "\".1.3.6.1.4.1.9.9.273.1.2.1.1.13.1.1."
                                                       "115.0.0.0.0.0.1\"."});
    db_.exec("DELETE FROM logs");
    free_node_list();
    node_count = 0;
  }
}

// A batch refused as too big is asked again in halves, not client by
// client; the access point's maximum is lowered.
TEST_F(ScriptedTest, DetailsBatchTooBigIsAskedInHalves) {
  ScriptedResponse first_half, second_half;
  answer_details(&first_half, 3, "host-3");
  answer_details(&second_half, 1, "host-1");
  answer_details(&second_half, 2, "host-2");
  ScriptedAgent agent({error_status(SNMP_ERR_TOOBIG), first_half, second_half});
  netsnmp_session* session = open(agent);
  std::vector<node_entry*> clients = three_clients();
  EXPECT_EQ(get_client_details(&ap_, session), 1);
  std::vector<snmptest::ScriptedRequest> asked = agent.received();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].names.size(), 6u);
  EXPECT_EQ(asked[1].names.size(), 2u);
  EXPECT_EQ(asked[2].names.size(), 4u);
  for (unsigned long row : {1, 2, 3}) {
    EXPECT_EQ(clients[row - 1]->clientname, "host-" + std::to_string(row));
    EXPECT_TRUE(clients[row - 1]->details_read);
  }
  EXPECT_TRUE(ap_.maxmessagesize_lowered);
  EXPECT_LT(ap_.maxmessagesize, 1472);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ScriptedTest, DetailsErrorStatusStopsWithoutARow) {
  ScriptedAgent agent({error_status(SNMP_ERR_GENERR), error_status(SNMP_ERR_GENERR)});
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
  EXPECT_EQ(agent.requests(), 2) << "the batch, then its first client alone";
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
