// Firebird's information answers; see fb_info.h.
#include "odbc_driver/fb_info.h"

#include <cstdint>

namespace qodbc {

namespace {

// One item of an answer: its code and the bytes of its value.
struct Item {
  unsigned char code = 0;
  const unsigned char* data = nullptr;
  size_t length = 0;
};

// Reads items from [p, end) one by one.
class Items {
 public:
  Items(const void* data, size_t size)
      : p_(static_cast<const unsigned char*>(data)), end_(p_ + size) {}

  // The next item; false at isc_info_end, at the end of the buffer, and for
  // a truncated or malformed answer (malformed() tells these apart).
  bool next(Item* item) {
    if (p_ == end_ || *p_ == isc_info_end) return false;
    if (*p_ == isc_info_truncated || end_ - p_ < 3) return fail();
    item->code = *p_;
    item->length = static_cast<size_t>(p_[1]) | static_cast<size_t>(p_[2]) << 8;
    if (item->length > static_cast<size_t>(end_ - p_ - 3)) return fail();
    item->data = p_ + 3;
    p_ += 3 + item->length;
    return true;
  }
  bool malformed() const { return malformed_; }

 private:
  bool fail() {
    malformed_ = true;
    return false;
  }
  const unsigned char* p_;
  const unsigned char* end_;
  bool malformed_ = false;
};

// A little-endian integer of one to four bytes, as counts and types come.
bool small_integer(const Item& item, int64_t* value) {
  if (item.length < 1 || item.length > 4) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < item.length; ++i) v |= static_cast<uint32_t>(item.data[i]) << (8 * i);
  *value = v;
  return true;
}

}  // namespace

bool parse_statement_type(const char* buf, size_t size, int* type) {
  Items items(buf, size);
  Item item;
  int64_t value = 0;
  if (!items.next(&item) || item.code != isc_info_sql_stmt_type || !small_integer(item, &value))
    return false;
  *type = static_cast<int>(value);
  return true;
}

bool parse_affected_rows(const char* buf, size_t size, SQLLEN* count) {
  Items items(buf, size);
  Item records;
  if (!items.next(&records) || records.code != isc_info_sql_records) return false;
  // The value is itself a sequence of counts, one per kind of operation.
  Items counts(records.data, records.length);
  Item item;
  SQLLEN total = 0;
  while (counts.next(&item)) {
    int64_t n = 0;
    if (!small_integer(item, &n)) return false;
    if (item.code == isc_info_req_insert_count || item.code == isc_info_req_update_count ||
        item.code == isc_info_req_delete_count)
      total += static_cast<SQLLEN>(n);
  }
  if (counts.malformed()) return false;
  *count = total;
  return true;
}

bool parse_server_version(const char* buf, size_t size, std::string* version) {
  Items items(buf, size);
  Item item;
  if (!items.next(&item) || item.code != isc_info_firebird_version) return false;
  // A count of texts, then each text as a length byte and its characters.
  if (item.length < 2 || item.data[0] < 1) return false;
  size_t n = item.data[1];
  if (n > item.length - 2) return false;
  version->assign(reinterpret_cast<const char*>(item.data + 2), n);
  return true;
}

}  // namespace qodbc
