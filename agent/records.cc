/*
 * Keeps the process-wide access point list, owned through chained unique_ptrs with new records at
 * its head, and the client ring, a circular singly linked list reached through a cursor on the
 * last record appended.
 */
#include "agent/records.h"

std::unique_ptr<ap_entry> ap_list;
node_entry* node_list = nullptr;
int32_t node_count = 0;

void new_ap_entry() {
  auto entry = std::make_unique<ap_entry>();
  entry->next = std::move(ap_list);
  ap_list = std::move(entry);
}

int count_aps() {
  int n = 0;
  for (const ap_entry* ap = ap_list.get(); ap != nullptr; ap = ap->next.get()) ++n;
  return n;
}

void clear_ap_entry(ap_entry* ap) {
  if (ap == nullptr) return;
  for (std::string* text :
       {&ap->apmacaddress, &ap->radio1macaddr, &ap->radio2macaddr, &ap->apipaddress,
        &ap->snmpcommunity, &ap->snmpv3username, &ap->snmpv3authpassphrase,
        &ap->snmpv3privpassphrase, &ap->snmpv3authkey, &ap->snmpv3privkey, &ap->apuptime,
        &ap->model, &ap->firmwareversion}) {
    text->clear();
    // Asks for the storage to be released too, not just the length.
    text->shrink_to_fit();
  }
}

void free_ap_list() {
  // Unlinks one record at a time so that a long list cannot recurse deeply
  // through the destructors of the chained unique_ptrs.
  while (ap_list) ap_list = std::move(ap_list->next);
}

void new_node_entry() {
  auto* entry = new node_entry();
  ++node_count;
  if (node_list == nullptr) {
    // The first record links to itself, making a ring of one.
    entry->next = entry;
  } else {
    // Splices in after the cursor: with ring A alone, appending B gives B->next = A and A->next =
    // B, and the cursor moves to B.
    entry->next = node_list->next;
    node_list->next = entry;
  }
  node_list = entry;
}

void free_node_list() {
  if (node_list == nullptr) return;
  node_entry* entry = node_list->next;
  // Deletes every record from the one after the cursor round to the cursor, then the cursor
  // itself.
  while (entry != node_list) {
    node_entry* following = entry->next;
    delete entry;
    entry = following;
  }
  delete node_list;
  node_list = nullptr;
}

void advance_node_cursor() {
  if (node_list != nullptr) node_list = node_list->next;
}
