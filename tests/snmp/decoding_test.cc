// Decoding of values and identifiers that come from the network, on
// variables built in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/snmp/answer_size.h"
#include "agent/snmp/client_cells.h"
#include "agent/snmp/status_decoding.h"
#include "core/values.h"
#include "tests/snmp/snmp_fixture.h"

namespace {

// Views a string's characters as unsigned octets without copying; each use below consumes the
// pointer within the same expression, while the string still exists.
const u_char* bytes(const std::string& text) {
  return reinterpret_cast<const u_char*>(text.data());
}

// The cases show the value cut to its low 16 bits and read as signed: 65537 keeps 1, 65535 and
// 0x7FFFFFFF (low half 0xFFFF) give -1, 32768 gives -32768, and -65536, whose low half is zero,
// gives 0.
TEST(StatusDecoding, LowSixteenBits) {
  struct Case {
    long value;
    int16_t expected;
  };
  for (const Case& c : std::vector<Case>{{1, 1},
                                         {65536 + 1, 1},
                                         {65535, -1},
                                         {-1, -1},
                                         {-65536, 0},
                                         {32767, 32767},
                                         {32768, -32768},
                                         {0x7FFFFFFF, -1}}) {
    EXPECT_EQ(low_16_bits(c.value), c.expected) << c.value;
  }
}

// Six octets become uppercase hex pairs joined by colons; fewer octets, including none from a null
// pointer, are filled out with zero pairs.
TEST(StatusDecoding, MacText) {
  EXPECT_EQ(mac_text(bytes(std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6)), 6), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(mac_text(nullptr, 0), "00:00:00:00:00:00");
  EXPECT_EQ(mac_text(bytes("\xff\xfe"), 2), "FF:FE:00:00:00:00");
  // Only the first six octets count.
  EXPECT_EQ(mac_text(bytes("\x01\x02\x03\x04\x05\x06\x07\x08"), 8), "01:02:03:04:05:06");
}

// Per these cases the result drops the first 11 octets and the final one, so 12 octets or fewer
// give an empty text, and a zero octet inside the remaining span ends it early.
TEST(StatusDecoding, FirmwareText) {
  struct Case {
    std::string value;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"CW_VERSION$12.4(25d)JA1$", "12.4(25d)JA1"},
           {"CW_VERSION$0123456789$", "0123456789"},  // 22 octets: octets 12 to 21
           {"CW_VERSION$$", ""},                      // 12 octets
           {"short", ""},
           {"", ""},
           {std::string("CW_VERSION$12.4\0junk$", 21), "12.4"},  // ends at a zero octet
           {"CW_VERSION$caf\xe9\x80$", "caf\xe9\x80"},           // other bytes pass
       }) {
    EXPECT_EQ(firmware_text(bytes(c.value), c.value.size()), c.expected) << c.value;
  }
}

// Words are split at runs of spaces, tabs, carriage returns and line feeds, with leading blanks
// skipped; fewer than five words, or a zero byte before the fifth, give an empty text, and octets
// above 127 are kept.
TEST(StatusDecoding, FifthWord) {
  struct Case {
    std::string value;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"A B C D E F G", "E"},
           {"A B C D", ""},
           {"", ""},
           {"  A\tB\nC\r\nD   E  ", "E"},
           {"Cisco Aironet 1240 Series AIR-AP1242AG-E-K9 access point", "AIR-AP1242AG-E-K9"},
           {std::string("A B C D\0 E", 10), ""},  // the text ends at the zero byte
           {"A B C D \xe9t\xe9", "\xe9t\xe9"},
       }) {
    EXPECT_EQ(fifth_word(bytes(c.value), c.value.size()), c.expected) << c.value;
  }
}

// Hundredths of a second become whole seconds rounded down: 250 gives 2, 99 gives 0, and the
// largest 32-bit count, 4294967295, gives 42949672.
TEST(StatusDecoding, UptimeText) {
  struct Case {
    uint32_t hundredths;
    std::string expected;
  };
  for (const Case& c :
       std::vector<Case>{{250, "2"}, {99, "0"}, {100, "1"}, {0, "0"}, {4294967295u, "42949672"}}) {
    EXPECT_EQ(uptime_text(c.hundredths), c.expected) << c.hundredths;
  }
}

std::vector<oid> ids(std::initializer_list<oid> list) { return std::vector<oid>(list); }

// The client table's cell identifier of a column and a row index.
std::vector<oid> cell(oid column, const std::vector<oid>& index) {
  // Thirteen fixed sub-identifiers and the column make the 14 that precede every row index; the
  // index follows unchanged.
  std::vector<oid> name = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 3, 1, 1, column};
  name.insert(name.end(), index.begin(), index.end());
  return name;
}

// The index reads interface, SSID length, SSID octets and six MAC octets: here interface 1, length
// 3, 108.97.98 as "lab", then 0.26.43.60.77.94 as 00:1A:2B:3C:4D:5E; the suffix is the whole index
// as dotted text.
TEST(ClientIndex, WellFormedRow) {
  std::vector<oid> name = cell(1, ids({1, 3, 108, 97, 98, 0, 26, 43, 60, 77, 94}));
  client_index index = decode_client_index(name.data(), name.size());
  EXPECT_EQ(index.apinterface, 1);
  EXPECT_EQ(index.ssid, "lab");
  EXPECT_EQ(index.clientmacaddress, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(index.oid_suffix, ".1.3.108.97.98.0.26.43.60.77.94");
}

// The suffix always repeats the whole index, and a MAC, when present, is the last six
// sub-identifiers; with fewer than six after the SSID length it is all zeros. Length 200 with one
// SSID octet stops the SSID at the MAC. Sub-identifiers above 255 keep their low octet: 0x161
// gives "a" and 0x1FF gives FF, while interface 4294967295 reads as -1.
TEST(ClientIndex, UntrustedShapes) {
  struct Case {
    const char* what;
    std::vector<oid> index;
    int32_t apinterface;
    std::string ssid;
    std::string mac;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"empty SSID", ids({2, 0, 1, 2, 3, 4, 5, 6}), 2, "", "01:02:03:04:05:06", ".2.0.1.2.3.4.5.6"},
      {"SSID length past the end", ids({1, 200, 97, 0, 26, 43, 60, 77, 94}), 1, "a",
       "00:1A:2B:3C:4D:5E", ".1.200.97.0.26.43.60.77.94"},
      {"too short for a MAC", ids({2, 9}), 2, "", "00:00:00:00:00:00", ".2.9"},
      {"one short of the layout", ids({1, 0, 1, 2, 3, 4, 5}), 1, "", "00:00:00:00:00:00",
       ".1.0.1.2.3.4.5"},
      {"no index at all", ids({}), 0, "", "00:00:00:00:00:00", ""},
      {"quote and high byte", ids({1, 6, 39, 99, 97, 102, 233, 128, 0, 0, 0, 0, 0, 1}), 1,
       "'caf\xe9\x80", "00:00:00:00:00:01", ".1.6.39.99.97.102.233.128.0.0.0.0.0.1"},
      {"zero byte ends the SSID", ids({1, 3, 97, 0, 98, 1, 2, 3, 4, 5, 6}), 1, "a",
       "01:02:03:04:05:06", ".1.3.97.0.98.1.2.3.4.5.6"},
      {"sub-identifiers above a byte", ids({4294967295u, 1, 0x161, 0x1FF, 2, 3, 4, 5, 6}), -1, "a",
       "FF:02:03:04:05:06", ".4294967295.1.353.511.2.3.4.5.6"},
  };
  for (const Case& c : cases) {
    std::vector<oid> name = cell(1, c.index);
    client_index index = decode_client_index(name.data(), name.size());
    EXPECT_EQ(index.apinterface, c.apinterface) << c.what;
    EXPECT_EQ(index.ssid, c.ssid) << c.what;
    EXPECT_EQ(index.clientmacaddress, c.mac) << c.what;
    EXPECT_EQ(index.oid_suffix, c.suffix) << c.what;
  }
}

// One in-memory variable of the client table, freed with the test.
class Variable {
 public:
  Variable(const std::vector<oid>& name, u_char type, const void* value, size_t length) {
    snmp_varlist_add_variable(&list_, name.data(), name.size(), type, value, length);
  }
  // Builds a number of any integer type from a long; the type defaults to INTEGER, and the tests
  // pass COUNTER or GAUGE to see how each is read.
  static Variable integer(const std::vector<oid>& name, long value, u_char type = ASN_INTEGER) {
    return Variable(name, type, &value, sizeof value);
  }
  // Moving hands the list over and empties the source, so a Variable returned by value from
  // integer() has its list freed by the new owner.
  Variable(Variable&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
  ~Variable() { snmp_free_varbind(list_); }
  const netsnmp_variable_list* get() const { return list_; }

 private:
  netsnmp_variable_list* list_ = nullptr;
};

// Numbers are read as signed 32 bits, so a counter of 4294967295 gives -1. For the 64-bit counter
// {1, 7}, high half 1 and low half 7, only the low half, 7, is returned; text and null values give
// 0.
TEST(ClientValue, ReadsSigned32BitsOfNumbers) {
  std::vector<oid> name = cell(3, ids({1, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(client_value(Variable::integer(name, -85).get()), -85);
  EXPECT_EQ(client_value(Variable::integer(name, 4294967295L, ASN_COUNTER).get()), -1);
  EXPECT_EQ(client_value(Variable::integer(name, 300, ASN_GAUGE).get()), 300);
  counter64 big{1, 7};
  EXPECT_EQ(client_value(Variable(name, ASN_COUNTER64, &big, sizeof big).get()), 7);
  // The octets of a text are no number; they must not be read as one.
  EXPECT_EQ(client_value(Variable(name, ASN_OCTET_STR, "ab", 2).get()), 0);
  EXPECT_EQ(client_value(Variable(name, ASN_NULL, nullptr, 0).get()), 0);
}

class StoreClientVarbind : public snmptest::SnmpTest {
 protected:
  static void store(oid column, const std::vector<oid>& index, long value) {
    store_client_varbind(Variable::integer(cell(column, index), value).get());
  }
};

// Rows A and B differ only in the MAC's last octet; row C is interface 2 with the one-octet SSID
// 103, "g".
const std::vector<oid> kRowA = ids({1, 3, 108, 97, 98, 0, 26, 43, 60, 77, 94});
const std::vector<oid> kRowB = ids({1, 3, 108, 97, 98, 0, 26, 43, 60, 77, 95});
const std::vector<oid> kRowC = ids({2, 1, 103, 0, 26, 43, 60, 77, 96});

// Column 1 adds a client per cell and halves the rate with integer division: 108 gives 54, 11
// gives 5, -3 gives -1. Every other column's n-th cell goes to the n-th client added, whatever its
// index: column 2 sent three times under row A still gives A 201, B 202 and C 203.
TEST_F(StoreClientVarbind, ColumnsLandByPosition) {
  store(1, kRowA, 108);
  store(1, kRowB, 11);
  store(1, kRowC, -3);
  ASSERT_EQ(node_count, 3);
  // Column 5 is not stored but still moves the cursor through the clients.
  for (const auto& row : {kRowA, kRowB, kRowC}) store(5, row, 999);
  store(3, kRowA, -45);
  store(3, kRowB, -85);
  store(3, kRowC, -60);
  // Each pass stores column*100 plus 1, 2 and 3, so the number shows which client received which
  // cell.
  for (oid column : {2, 4, 10, 11, 12}) {
    for (long n = 1; n <= 3; ++n) store(column, kRowA, static_cast<long>(column) * 100 + n);
  }

  std::vector<const node_entry*> list = clients();  // C, then A and B
  ASSERT_EQ(list.size(), 3u);
  const node_entry* a = list[1];
  const node_entry* b = list[2];
  const node_entry* c = list[0];
  EXPECT_EQ(a->ssid, "lab");
  EXPECT_EQ(c->ssid, "g");
  EXPECT_EQ(a->datarate, 54);
  EXPECT_EQ(b->datarate, 5);
  EXPECT_EQ(c->datarate, -1);
  // As reported, beside the halved rate: 11 is 5.5 Mb/s.
  EXPECT_EQ(a->reporteddatarate, 108);
  EXPECT_EQ(b->reporteddatarate, 11);
  EXPECT_EQ(c->reporteddatarate, -3);
  EXPECT_EQ(a->rssi, -45);
  EXPECT_EQ(b->rssi, -85);
  EXPECT_EQ(c->rssi, -60);
  // The index of a later column's cell is not compared: only its position counts.
  EXPECT_EQ(a->clientuptime, 201);
  EXPECT_EQ(b->snr, 402);
  EXPECT_EQ(c->dups, 1003);
  EXPECT_EQ(a->retries, 1101);
  EXPECT_EQ(c->fails, 1203);
}

TEST_F(StoreClientVarbind, CellsBeforeAnyClientAreIgnored) {
  store(2, kRowA, 5);
  store(3, kRowA, -40);
  EXPECT_EQ(node_list, nullptr);
  EXPECT_EQ(node_count, 0);
}

// An identifier that ends at the table entry, with no column sub-identifier, changes no field of
// the client already stored.
TEST_F(StoreClientVarbind, IdentifierWithoutColumnIsIgnored) {
  store(1, kRowA, 108);
  std::vector<oid> entry_only = {1, 3, 6, 1, 4, 1, 9, 9, 273, 1, 3, 1, 1};
  store_client_varbind(Variable::integer(entry_only, 7).get());
  ASSERT_EQ(node_count, 1);
  EXPECT_EQ(node_list->clientuptime, 0);
  EXPECT_EQ(node_list->datarate, 54);
}

}  // namespace

// A value is counted at the octets its encoding takes, so that an answer is
// sized by what it will carry: numbers in their shortest two's complement
// form (an unsigned one with a leading zero octet when its top bit is set).
TEST(AnswerSize, ValuesTakeTheirShortestEncoding) {
  struct Case {
    u_char type;
    int64_t value;
    size_t size;  // tag, length and contents
  } cases[] = {
      {ASN_INTEGER, 0, 3},          {ASN_INTEGER, -45, 3},         {ASN_INTEGER, 127, 3},
      {ASN_INTEGER, 128, 4},        {ASN_INTEGER, -128, 3},        {ASN_INTEGER, -129, 4},
      {ASN_INTEGER, 2147483647, 6}, {ASN_INTEGER, -2147483647 - 1, 6},
      {ASN_COUNTER, 127, 3},        {ASN_COUNTER, 128, 4},         {ASN_GAUGE, 65535, 5},
      {ASN_TIMETICKS, 123456789, 6}, {ASN_COUNTER, 4294967295, 7}, {ASN_GAUGE, 0x7FFFFFFF, 6},
  };
  // Contents take one octet for 0 and -128, two for 128 (00 80) and -129 (FF 7F), and five for the
  // counter 4294967295, seven in all.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    netsnmp_variable_list* list = nullptr;
    const oid name[] = {1, 3, 6};
    long value = static_cast<long>(c.value);
    // Values of the other types are first cut to 32 unsigned bits, the range those types hold.
    if (c.type != ASN_INTEGER) value = static_cast<long>(static_cast<uint32_t>(c.value));
    snmp_varlist_add_variable(&list, name, 3, c.type, &value, sizeof value);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(value_size(list), c.size);
    EXPECT_LE(value_size(list), largest_value_size(list));
    snmp_free_varbind(list);
  }
  // A text as it stands.
  netsnmp_variable_list* text = nullptr;
  const oid name[] = {1, 3, 6};
  snmp_varlist_add_variable(&text, name, 3, ASN_OCTET_STR, "laptop-1", 8);
  EXPECT_EQ(value_size(text), 10u);
  snmp_free_varbind(text);
}
