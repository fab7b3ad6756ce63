// The native access point against snmpsimd on the same data files: the same
// cells for GET, GETNEXT and GETBULK over v2c and v3, so that the cycle
// benchmark measures the agent against the same tables; and the limit of
// its answers: tooBig above it, GETBULK cut to the last cell that fits.
#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/native_ap.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace {

using qtest::NativeAp;
using qtest::NativeApOptions;
using qtest::SnmpSim;
using qtest::SnmpSimOptions;
using qtest::SnmpUser;

const SnmpUser kShaAes{"shaaes", "SHA", "shaaes-auth-phrase", "AES", "shaaes-priv-phrase"};
constexpr char kClientTable[] = ".1.3.6.1.4.1.9.9.273.1.3.1.1";
constexpr char kModel[] = ".1.3.6.1.2.1.47.1.2.1.1.2.1";

struct PduDeleter {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

std::vector<oid> parse(const std::string& text) {
  oid ids[MAX_OID_LEN];
  size_t length = MAX_OID_LEN;
  if (read_objid(text.c_str(), ids, &length) == 0) throw std::runtime_error("bad oid " + text);
  return std::vector<oid>(ids, ids + length);
}

// One cell of an answer, comparable across peers.
struct Cell {
  std::vector<oid> name;
  int type;
  std::string value;
  bool operator==(const Cell& o) const {
    return name == o.name && type == o.type && value == o.value;
  }
};

std::ostream& operator<<(std::ostream& out, const Cell& c) {
  for (oid id : c.name) out << '.' << id;
  return out << " type " << c.type << " (" << c.value.size() << " octets)";
}

struct Answer {
  int status = STAT_ERROR;
  long errstat = 0;
  std::vector<Cell> cells;
  PduPtr pdu;
};

// A manager's session to one peer, closed on destruction.
class Manager {
 public:
  Manager(const std::string& peer, const std::string& community, const SnmpUser* user = nullptr,
          int timeout_ms = 5000, int retries = 1) {
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string name = peer;
    settings.peername = &name[0];
    settings.timeout = timeout_ms * 1000L;
    settings.retries = retries;
    std::string c = community, u = user ? user->name : "";
    if (user == nullptr) {
      settings.version = SNMP_VERSION_2c;
      settings.community = reinterpret_cast<u_char*>(&c[0]);
      settings.community_len = c.size();
    } else {
      settings.version = SNMP_VERSION_3;
      settings.securityName = &u[0];
      settings.securityNameLen = u.size();
      settings.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
      settings.securityAuthProto = usmHMACSHA1AuthProtocol;
      settings.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
      settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
      settings.securityPrivProto = usmAESPrivProtocol;
      settings.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
      settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
      generate_Ku(settings.securityAuthProto, settings.securityAuthProtoLen,
                  reinterpret_cast<const u_char*>(user->auth_key.c_str()), user->auth_key.size(),
                  settings.securityAuthKey, &settings.securityAuthKeyLen);
      generate_Ku(settings.securityAuthProto, settings.securityAuthProtoLen,
                  reinterpret_cast<const u_char*>(user->priv_key.c_str()), user->priv_key.size(),
                  settings.securityPrivKey, &settings.securityPrivKeyLen);
    }
    session_ = snmp_open(&settings);
    if (session_ == nullptr) throw std::runtime_error("snmp_open failed for " + peer);
  }
  ~Manager() { snmp_close(session_); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  netsnmp_session* session() { return session_; }

  Answer ask(int command, const std::vector<std::vector<oid>>& names, long non_repeaters = 0,
             long max_repetitions = 0) {
    netsnmp_pdu* request = snmp_pdu_create(command);
    if (command == SNMP_MSG_GETBULK) {
      request->non_repeaters = non_repeaters;
      request->max_repetitions = max_repetitions;
    }
    for (const auto& name : names) snmp_add_null_var(request, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    Answer answer;
    answer.status = snmp_synch_response(session_, request, &response);
    answer.pdu.reset(response);
    if (answer.status != STAT_SUCCESS) return answer;
    answer.errstat = response->errstat;
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
      answer.cells.push_back({std::vector<oid>(v->name, v->name + v->name_length), v->type,
                              std::string(reinterpret_cast<const char*>(v->val.string),
                                          v->val.string ? v->val_len : 0)});
    }
    return answer;
  }

  // Every cell from `start` on, one GETNEXT or GETBULK at a time, until
  // the end of the view.
  std::vector<Cell> walk(const std::string& start, long bulk = 0) {
    std::vector<Cell> cells;
    std::vector<oid> from = parse(start);
    for (int requests = 0; requests < 100000; ++requests) {
      Answer a = bulk ? ask(SNMP_MSG_GETBULK, {from}, 0, bulk) : ask(SNMP_MSG_GETNEXT, {from});
      if (a.status != STAT_SUCCESS || a.errstat != 0 || a.cells.empty()) {
        ADD_FAILURE() << "walk broke off after " << cells.size() << " cells";
        return cells;
      }
      for (const Cell& c : a.cells) {
        if (c.type == SNMP_ENDOFMIBVIEW) return cells;
        cells.push_back(c);
      }
      from = cells.back().name;
    }
    ADD_FAILURE() << "walk did not end";
    return cells;
  }

 private:
  netsnmp_session* session_ = nullptr;
};

// The datagram the library would send for this version 2c answer: its
// encoder is the reference for sizes, independent of the access point's.
size_t encoded_size(netsnmp_session* session, netsnmp_pdu* answer) {
  size_t length = 65536, offset = 0;
  u_char* buffer = static_cast<u_char*>(malloc(length));
  int failed = snmp_build(&buffer, &length, &offset, session, answer);
  free(buffer);
  if (failed) throw std::runtime_error("snmp_build failed");
  return offset;
}

std::string make_access_point(const qtest::TempDir& dir, const std::string& name,
                              const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   qtest::source_dir() + "/bench/make-access-point.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir.file(name));
  // make-access-point.py takes AP N OUT first, then options.
  std::rotate(argv.begin() + 4, argv.end() - 1, argv.end());
  qtest::RunResult r = qtest::run(argv);
  if (r.exit_status != 0) throw std::runtime_error("make-access-point.py: " + r.err);
  return dir.file(name);
}

// The same fixture served by both: each failure of a real network that the
// data file can hold (a client gone before its details, long SSIDs and
// names) is in it.
struct Fixture {
  std::string label;
  std::vector<std::string> make_args;  // AP N [options]; empty: a test data file
  std::string data_file;
  // Names of 2,000 characters fit no 1,472-byte answer: a real access point
  // with such clients has a larger limit.
  size_t max_message_size = 1472;
};

void PrintTo(const Fixture& f, std::ostream* out) { *out << f.label; }

class SameCells : public ::testing::TestWithParam<Fixture> {};

TEST_P(SameCells, AsSnmpsimdOverV2cAndV3) {
  qtest::TempDir dir;
  const Fixture& f = GetParam();
  std::string data = f.make_args.empty() ? qtest::snmpsim_data_file(f.data_file)
                                         : make_access_point(dir, "ap.snmprec", f.make_args);
  SnmpSimOptions sim_options;
  sim_options.communities = {{"public", data}};
  sim_options.v3_data_file = data;
  sim_options.v3_users = {kShaAes};
  SnmpSim sim(sim_options);
  NativeApOptions native_options;
  native_options.data_file = data;
  native_options.community = "public";
  native_options.v3_user = kShaAes;
  native_options.max_message_size = f.max_message_size;
  NativeAp native(native_options);

  Manager sim_v2(sim.address(), "public"), native_v2(native.address(), "public");
  Manager sim_v3(sim.address(), "", &kShaAes), native_v3(native.address(), "", &kShaAes);

  // Every cell, by GETNEXT from the root of the view.
  std::vector<Cell> all = sim_v2.walk(".1.3");
  ASSERT_GT(all.size(), 10u);
  EXPECT_EQ(native_v2.walk(".1.3"), all);
  EXPECT_EQ(native_v3.walk(".1.3"), all);
  EXPECT_EQ(sim_v3.walk(".1.3"), all);
  // The client table by GETBULK, as the agent walks it; snmpsimd answers at
  // most 64 cells at a time, the native peer as many as fit.
  EXPECT_EQ(native_v2.walk(kClientTable, 30), sim_v2.walk(kClientTable, 30));
  EXPECT_EQ(native_v3.walk(kClientTable, 200), sim_v3.walk(kClientTable, 60));

  // GETs of present cells, of cells that are not there (a client gone, an
  // object the access point lacks) and of the same cell twice.
  std::vector<std::vector<oid>> names = {parse(kModel), parse(".1.3.6.1.2.1.1.4.0"),
                                         parse(".1.3.6.1.4.1.9.9.273.1.2.1.1.13.9"),
                                         parse(kModel)};
  for (size_t i = 0; i < all.size(); i += std::max<size_t>(1, all.size() / 7))
    names.push_back(all[i].name);
  Answer expected = sim_v2.ask(SNMP_MSG_GET, names);
  ASSERT_EQ(expected.status, STAT_SUCCESS);
  for (Manager* m : {&native_v2, &native_v3}) {
    Answer got = m->ask(SNMP_MSG_GET, names);
    ASSERT_EQ(got.status, STAT_SUCCESS);
    EXPECT_EQ(got.errstat, expected.errstat);
    EXPECT_EQ(got.cells, expected.cells);
  }
  // GETBULK with non-repeaters: the first binding once, the rest repeated.
  Answer bulk_expected = sim_v2.ask(SNMP_MSG_GETBULK, {parse(kModel), parse(kClientTable)}, 1, 5);
  Answer bulk_got = native_v2.ask(SNMP_MSG_GETBULK, {parse(kModel), parse(kClientTable)}, 1, 5);
  EXPECT_EQ(bulk_got.cells, bulk_expected.cells);
  EXPECT_EQ(bulk_got.cells.size(), 6u);

  qtest::NativeApCounters counters = native.stop();
  EXPECT_EQ(counters.mismatches, 0u) << "a datagram differed from its reckoned size";
  EXPECT_LE(counters.largest, f.max_message_size);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SameCells,
    ::testing::Values(Fixture{"generated", {"1", "40", "--gone", "9", "--long-ssid", "5"}, ""},
                      Fixture{"generated_ap2_long_names", {"2", "30", "--long-name", "7"}, "", 8192},
                      Fixture{"edge_values", {}, "ap-edge-values.snmprec"},
                      Fixture{"hostile_names", {}, "ap-hostile-names.snmprec"}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return info.param.label; });

// GETs of more and more copies of one cell: every answer within the limit,
// by the library's own encoder, and the first that would not fit answered
// tooBig without bindings, as a real access point does.
TEST(AccessPointLimit, GetAnswersTooBigAboveTheLimit) {
  qtest::TempDir dir;
  for (size_t limit : {484u, 1472u}) {
    std::string data = make_access_point(dir, "ap.snmprec", {"1", "3", "--model-length", "100"});
    NativeApOptions options;
    options.data_file = data;
    options.community = "public";
    options.max_message_size = limit;
    NativeAp native(options);
    Manager manager(native.address(), "public");
    size_t answered = 0, refused = 0;
    for (size_t k = 1; k <= 20; ++k) {
      std::vector<std::vector<oid>> names(k, parse(kModel));
      Answer a = manager.ask(SNMP_MSG_GET, names);
      ASSERT_EQ(a.status, STAT_SUCCESS) << k;
      if (a.errstat == SNMP_ERR_NOERROR) {
        ASSERT_EQ(a.cells.size(), k);
        EXPECT_LE(encoded_size(manager.session(), a.pdu.get()), limit);
        EXPECT_EQ(refused, 0u) << "a larger GET answered after a smaller one was refused";
        ++answered;
      } else {
        EXPECT_EQ(a.errstat, SNMP_ERR_TOOBIG);
        EXPECT_EQ(a.pdu->errindex, 0);
        EXPECT_TRUE(a.cells.empty());
        if (refused == 0) {
          // The refused answer would indeed have been too large: the last
          // answer with one more copy of the cell.
          Answer last = manager.ask(SNMP_MSG_GET, std::vector<std::vector<oid>>(k - 1, parse(kModel)));
          ASSERT_EQ(last.status, STAT_SUCCESS);
          snmp_add_var(last.pdu.get(), last.pdu->variables->name,
                       last.pdu->variables->name_length, 's',
                       std::string(last.pdu->variables->val.string,
                                   last.pdu->variables->val.string + last.pdu->variables->val_len)
                           .c_str());
          EXPECT_GT(encoded_size(manager.session(), last.pdu.get()), limit);
        }
        ++refused;
      }
    }
    EXPECT_GT(answered, 0u);
    EXPECT_GT(refused, 0u);
    qtest::NativeApCounters counters = native.stop();
    EXPECT_EQ(counters.too_big, refused);
    EXPECT_LE(counters.largest, limit);
    EXPECT_EQ(counters.mismatches, 0u);
  }
}

// GETBULK over the client table asks for more than fits: the answer keeps
// the cells before the first that does not fit, so it is as full as the
// limit allows, over v2c and v3 alike.
TEST(AccessPointLimit, GetBulkIsCutToTheLastCellThatFits) {
  qtest::TempDir dir;
  std::string data = make_access_point(dir, "ap.snmprec", {"1", "300", "--long-ssid", "4"});
  NativeApOptions options;
  options.data_file = data;
  options.community = "public";
  options.v3_user = kShaAes;
  NativeAp native(options);
  Manager v2(native.address(), "public"), v3(native.address(), "", &kShaAes);

  std::vector<oid> from = parse(kClientTable);
  int cut = 0;
  for (int request = 0; request < 40; ++request) {
    Answer a = v2.ask(SNMP_MSG_GETBULK, {from}, 0, 1000);
    ASSERT_EQ(a.status, STAT_SUCCESS);
    ASSERT_EQ(a.errstat, 0);
    ASSERT_FALSE(a.cells.empty());
    size_t size = encoded_size(v2.session(), a.pdu.get());
    EXPECT_LE(size, 1472u);
    if (a.cells.back().type == SNMP_ENDOFMIBVIEW) break;
    // The cell after the last would not have fitted.
    Answer next = v2.ask(SNMP_MSG_GETNEXT, {a.cells.back().name});
    ASSERT_EQ(next.status, STAT_SUCCESS);
    netsnmp_variable_list* extra = next.pdu->variables;
    snmp_pdu_add_variable(a.pdu.get(), extra->name, extra->name_length, extra->type,
                          extra->val.string, extra->val_len);
    EXPECT_GT(encoded_size(v2.session(), a.pdu.get()), 1472u);
    ++cut;
    from = a.cells.back().name;
  }
  EXPECT_GT(cut, 10);
  // The access point counted each of those answers as cut to fit.
  EXPECT_EQ(native.counters().truncated, static_cast<unsigned long>(cut));
  // Over v3 the same walk: the access point's own count of what left.
  EXPECT_EQ(v3.walk(kClientTable, 1000).size(), v2.walk(kClientTable, 1000).size());
  qtest::NativeApCounters counters = native.stop();
  EXPECT_EQ(counters.too_big, 0u);
  EXPECT_GT(counters.truncated, 20u);
  EXPECT_LE(counters.largest, 1472u);
  EXPECT_GE(counters.largest, 1400u);
  EXPECT_EQ(counters.mismatches, 0u);
}

// Told to behave as access points that refuse a GETBULK answer over their
// limit: tooBig with no bindings, and a request that fits is answered whole.
TEST(AccessPointLimit, GetBulkOverTheLimitCanBeRefusedAsTooBig) {
  qtest::TempDir dir;
  std::string data = make_access_point(dir, "ap.snmprec", {"1", "300"});
  NativeApOptions options;
  options.data_file = data;
  options.community = "public";
  options.refuse_bulk_over_limit = true;
  NativeAp native(options);
  Manager v2(native.address(), "public");
  std::vector<oid> from = parse(kClientTable);
  Answer refused = v2.ask(SNMP_MSG_GETBULK, {from}, 0, 1000);
  ASSERT_EQ(refused.status, STAT_SUCCESS);
  EXPECT_EQ(refused.errstat, SNMP_ERR_TOOBIG);
  EXPECT_TRUE(refused.cells.empty());
  Answer whole = v2.ask(SNMP_MSG_GETBULK, {from}, 0, 10);
  ASSERT_EQ(whole.status, STAT_SUCCESS);
  EXPECT_EQ(whole.errstat, 0);
  EXPECT_EQ(whole.cells.size(), 10u);
  qtest::NativeApCounters counters = native.stop();
  EXPECT_EQ(counters.too_big, 1u);
  EXPECT_EQ(counters.truncated, 0u);
  EXPECT_LE(counters.largest, 1472u);
}

// SETs of the transmit-power cells, as the set mode makes them: accepted
// values stay, a refused value is wrongValue and changes nothing, a cell
// that is not writable is notWritable; snmpsimd answers the same.
TEST(AccessPointSet, AcceptsAndRefusesAsSnmpsimd) {
  const std::string data = qtest::snmpsim_data_file("ap-tx-refusing.snmprec");
  SnmpSimOptions sim_options;
  sim_options.communities = {{"public", data}};
  SnmpSim sim(sim_options);
  NativeApOptions options;
  options.data_file = data;
  options.community = "public";
  NativeAp native(options);
  const std::string radio2 = ".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2";
  struct Case {
    std::string name;
    std::string value;
  };
  const Case cases[] = {{radio2, "8"}, {radio2, "6"}, {radio2, "8"}};
  for (const std::string& peer : {sim.address(), native.address()}) {
    Manager m(peer, "public");
    std::vector<long> statuses;
    for (const Case& c : cases) {
      netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_SET);
      std::vector<oid> name = parse(c.name);
      snmp_add_var(request, name.data(), name.size(), 'i', c.value.c_str());
      netsnmp_pdu* response = nullptr;
      ASSERT_EQ(snmp_synch_response(m.session(), request, &response), STAT_SUCCESS) << peer;
      statuses.push_back(response->errstat);
      snmp_free_pdu(response);
    }
    EXPECT_EQ(statuses, (std::vector<long>{SNMP_ERR_WRONGVALUE, 0, SNMP_ERR_WRONGVALUE})) << peer;
    Answer now = m.ask(SNMP_MSG_GET, {parse(radio2)});
    ASSERT_EQ(now.cells.size(), 1u);
    long level = 0;
    std::memcpy(&level, now.cells[0].value.data(), sizeof level);
    EXPECT_EQ(level, 6) << peer;
  }
}

// Only the community and the user's full security level are answered.
TEST(AccessPointAccess, WrongCommunityAndWeakerLevelGoUnanswered) {
  NativeApOptions options;
  options.data_file = qtest::snmpsim_data_file("ap1.snmprec");
  options.community = "public";
  options.v3_user = kShaAes;
  NativeAp native(options);
  Manager wrong(native.address(), "private", nullptr, 300, 0);
  EXPECT_EQ(wrong.ask(SNMP_MSG_GET, {parse(kModel)}).status, STAT_TIMEOUT);
  SnmpUser auth_only = kShaAes;
  auth_only.priv_protocol.clear();
  {
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = native.address(), user = auth_only.name;
    settings.peername = &peer[0];
    settings.version = SNMP_VERSION_3;
    settings.timeout = 300000;
    settings.retries = 0;
    settings.securityName = &user[0];
    settings.securityNameLen = user.size();
    settings.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
    settings.securityAuthProto = usmHMACSHA1AuthProtocol;
    settings.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
    settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
    generate_Ku(settings.securityAuthProto, settings.securityAuthProtoLen,
                reinterpret_cast<const u_char*>(auth_only.auth_key.c_str()),
                auth_only.auth_key.size(), settings.securityAuthKey, &settings.securityAuthKeyLen);
    netsnmp_session* session = snmp_open(&settings);
    ASSERT_NE(session, nullptr);
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    std::vector<oid> name = parse(kModel);
    snmp_add_null_var(request, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    EXPECT_EQ(snmp_synch_response(session, request, &response), STAT_TIMEOUT);
    if (response) snmp_free_pdu(response);
    snmp_close(session);
  }
  Manager right(native.address(), "public");
  EXPECT_EQ(right.ask(SNMP_MSG_GET, {parse(kModel)}).cells.size(), 1u);
  EXPECT_EQ(native.stop().refused, 2u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The library's configuration and persistent state stay private to the
  // run, and no MIB files are read (every name here is numeric).
  qtest::TempDir config, state;
  setenv("SNMPCONFPATH", config.path().c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", state.path().c_str(), 1);
  setenv("MIBS", "", 1);
  init_snmp("quorvane-tests");
  return RUN_ALL_TESTS();
}
