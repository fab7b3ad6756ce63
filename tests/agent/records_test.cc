// The access point list and the client ring: orders, links and counts.
#include "agent/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lists and the count are globals shared by every test in this binary, so each test must leave
// them empty. TearDown zeroes node_count itself because free_node_list releases the ring but
// leaves the count as it was (see RingOfOneLinksToItselfAndReleaseKeepsCount).
class RecordsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    free_ap_list();
    free_node_list();
    node_count = 0;
  }

  // new_node_entry leaves node_list on the record it just added, so the assignment names that new
  // record and no other.
  static void append_node(const std::string& mac) {
    new_node_entry();
    node_list->clientmacaddress = mac;
  }

  // node_count records from the cursor, following next.
  static std::vector<std::string> walk_from_cursor() {
    std::vector<std::string> seen;
    const node_entry* node = node_list;
    // The ring has no null end, so the walk stops after node_count steps. The null check only ends
    // it early when the cursor is null while the count is not zero.
    for (int i = 0; i < node_count && node != nullptr; ++i, node = node->next) {
      seen.push_back(node->clientmacaddress);
    }
    return seen;
  }
};

TEST_F(RecordsTest, EmptyListsCountZeroAndReleaseQuietly) {
  EXPECT_EQ(count_aps(), 0);
  free_ap_list();
  free_node_list();
  EXPECT_EQ(ap_list, nullptr);
  EXPECT_EQ(node_list, nullptr);
  EXPECT_EQ(node_count, 0);
}

// new_ap_entry puts each record at the head, so adding A, B and C in turn reads back C, B, A from
// ap_list.
TEST_F(RecordsTest, AccessPointsAreKeptNewestFirst) {
  for (const char* address : {"A", "B", "C"}) {
    new_ap_entry();
    ap_list->apipaddress = address;
  }
  std::vector<std::string> order;
  for (const ap_entry* ap = ap_list.get(); ap != nullptr; ap = ap->next.get()) {
    order.push_back(ap->apipaddress);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(count_aps(), 3);
  free_ap_list();
  EXPECT_EQ(count_aps(), 0);
}

TEST_F(RecordsTest, NewRecordsStartEmpty) {
  new_ap_entry();
  const ap_entry& ap = *ap_list;
  EXPECT_TRUE(ap.apmacaddress.empty());
  EXPECT_EQ(ap.snmpversion, 0);
  EXPECT_EQ(ap.radio2clienttxlevel, 0);
  EXPECT_EQ(ap.next, nullptr);
  new_node_entry();
  EXPECT_TRUE(node_list->oid_suffix.empty());
  EXPECT_EQ(node_list->rssi, 0);
}

// After appending A, B and C the cursor is on C and C->next is A, the oldest. So cursor->next is
// always the first appended, and the third next comes back to C.
TEST_F(RecordsTest, RingKeepsCursorOnLastAppended) {
  append_node("A");
  append_node("B");
  append_node("C");
  EXPECT_EQ(node_count, 3);
  EXPECT_EQ(node_list->clientmacaddress, "C");
  EXPECT_EQ(node_list->next->clientmacaddress, "A");
  EXPECT_EQ(node_list->next->next->clientmacaddress, "B");
  EXPECT_EQ(node_list->next->next->next, node_list);
  EXPECT_EQ(walk_from_cursor(), (std::vector<std::string>{"C", "A", "B"}));
}

// Each advance moves the cursor one link along. Starting on C, three moves visit A, B, C and leave
// the cursor where it began.
TEST_F(RecordsTest, CursorMovesVisitInAppendOrderAndComeBack) {
  append_node("A");
  append_node("B");
  append_node("C");
  std::vector<std::string> visited;
  for (int i = 0; i < 3; ++i) {
    advance_node_cursor();
    visited.push_back(node_list->clientmacaddress);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(node_list->clientmacaddress, "C");
}

// With one record, next points to itself. Release nulls node_list but node_count stays 1.
TEST_F(RecordsTest, RingOfOneLinksToItselfAndReleaseKeepsCount) {
  append_node("A");
  EXPECT_EQ(node_list->next, node_list);
  free_node_list();
  EXPECT_EQ(node_list, nullptr);
  EXPECT_EQ(node_count, 1);
}

TEST_F(RecordsTest, ClearEmptiesTextsAndKeepsNumbers) {
  new_ap_entry();
  ap_entry* ap = ap_list.get();
  ap->apmacaddress = ap->radio1macaddr = ap->radio2macaddr = "00:11:22:33:44:55";
  ap->apipaddress = "127.0.0.1";
  ap->snmpcommunity = ap->snmpv3username = "public";
  ap->snmpv3authpassphrase = ap->snmpv3privpassphrase = "secret-phrase";
  ap->apuptime = "10";
  ap->model = "AIR";
  ap->firmwareversion = "12.4";
  ap->snmpversion = 3;
  ap->snmpv3securitylevel = 3;
  ap->radio1channel = 6;
  ap->radio2txlevel = -1;
  // Clearing the second record checks that clear_ap_entry empties its strings without cutting the
  // head's link to it.
  new_ap_entry();  // the cleared record is not the head: its link must survive
  ap_entry* head = ap_list.get();
  clear_ap_entry(head->next.get());
  for (const std::string* text :
       {&ap->apmacaddress, &ap->radio1macaddr, &ap->radio2macaddr, &ap->apipaddress,
        &ap->snmpcommunity, &ap->snmpv3username, &ap->snmpv3authpassphrase,
        &ap->snmpv3privpassphrase, &ap->apuptime, &ap->model, &ap->firmwareversion}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(ap->snmpversion, 3);
  EXPECT_EQ(ap->snmpv3securitylevel, 3);
  EXPECT_EQ(ap->radio1channel, 6);
  EXPECT_EQ(ap->radio2txlevel, -1);
  EXPECT_EQ(head->next.get(), ap);
  // A null record is accepted and changes nothing.
  clear_ap_entry(nullptr);
}

}  // namespace
