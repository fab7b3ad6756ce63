/*
 * Loads the access point's variables from a text file of "oid|tag|value" records into typed cells,
 * each value kept as the raw bytes of the library's in-memory form. It then sorts them by
 * identifier and refuses duplicates. find and next binary-search that sorted vector for an exact
 * name and for the first cell after a name, so they rely on a successful load. Any malformed
 * record, unknown tag or out-of-range value fails the whole load with the file name and line
 * number.
 */
#include "bench/access_point/cells.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace ap {

namespace {

int compare(const std::vector<oid>& a, const oid* b, size_t b_length) {
  return snmp_oid_compare(a.data(), a.size(), b, b_length);
}

bool parse_object_id(const std::string& text, std::vector<oid>* out) {
  out->clear();
  const char* p = text.c_str();
  if (*p == '.') ++p;
  while (*p != '\0') {
    // Checked before strtoul, which would otherwise accept leading blanks or a sign.
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long arc = std::strtoul(p, &end, 10);
    if (errno != 0 || arc > 0xFFFFFFFFUL) return false;
    out->push_back(arc);
    p = end;
    // A dot must be followed by another arc: "1.3." and "1..3" are refused.
    if (*p == '.') {
      ++p;
      if (*p == '\0') return false;
    } else if (*p != '\0') {
      return false;
    }
  }
  // At least two arcs, since the encoding packs the first two into one, and no more than the
  // library's limit.
  return out->size() >= 2 && out->size() <= MAX_OID_LEN;
}

bool parse_long(const std::string& text, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool parse_unsigned(const std::string& text, unsigned long long limit, unsigned long long* out) {
  // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
  // first.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  *out = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && *out <= limit;
}

bool parse_hex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    char* end = nullptr;
    long octet = std::strtol(pair, &end, 16);
    // strtol would take "+f" as 15 with nothing left over; checking the first character refuses a
    // sign or blank there.
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
    out->push_back(static_cast<char>(octet));
  }
  return true;
}

template <typename T>
std::string raw(const T& value) {
  // The value's bytes in host layout, the form varbind_size copies back out with memcpy.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The writecache variation's settings: "value=V" and optionally
// ",vlist=eq:X:wrongvalue[:eq:Y:wrongvalue...]", the values it refuses.
bool parse_writecache(const std::string& text, std::string* value, std::vector<long>* refused) {
  size_t comma = text.find(',');
  std::string first = text.substr(0, comma);
  if (first.compare(0, 6, "value=") != 0) return false;
  *value = first.substr(6);
  if (comma == std::string::npos) return true;
  std::string rest = text.substr(comma + 1);
  if (rest.compare(0, 6, "vlist=") != 0) return false;
  rest = rest.substr(6);
  std::vector<std::string> parts;
  // Splits at every colon: "eq:3:wrongvalue:eq:5:wrongvalue" gives six parts, two triples,
  // refusing 3 and 5.
  for (size_t start = 0;;) {
    size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() % 3 != 0) return false;
  for (size_t i = 0; i < parts.size(); i += 3) {
    long v;
    if (parts[i] != "eq" || !parse_long(parts[i + 1], &v) || parts[i + 2] != "wrongvalue")
      return false;
    refused->push_back(v);
  }
  return true;
}

// One record: "oid|tag|value", the tag a number with an optional "x" (the
// value is hex) or ":writecache" (the value holds the variation's settings).
bool parse_record(const std::string& line, Cell* cell) {
  size_t bar1 = line.find('|');
  size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  if (!parse_object_id(line.substr(0, bar1), &cell->name)) return false;
  std::string tag = line.substr(bar1 + 1, bar2 - bar1 - 1);
  std::string text = line.substr(bar2 + 1);

  // Longer than 11 so that a tag of only ":writecache" is left alone and then fails to parse as a
  // number.
  if (tag.size() > 11 && tag.compare(tag.size() - 11, 11, ":writecache") == 0) {
    tag.resize(tag.size() - 11);
    cell->writable = true;
    std::string initial;
    if (!parse_writecache(text, &initial, &cell->refused)) return false;
    text = initial;
  }
  bool hex = !tag.empty() && tag.back() == 'x';
  if (hex) {
    tag.pop_back();
    std::string octets;
    if (!parse_hex(text, &octets)) return false;
    text = octets;
  }
  long number;
  if (!parse_long(tag, &number)) return false;
  cell->type = static_cast<u_char>(number);
  unsigned long long u;
  switch (number) {
    case ASN_INTEGER: {
      long v;
      // Stored as a long, but only 32-bit values load: 2147483648 fails.
      if (hex || !parse_long(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
      cell->value = raw(v);
      return true;
    }
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      if (hex || !parse_unsigned(text, 0xFFFFFFFFULL, &u)) return false;
      cell->value = raw(static_cast<unsigned long>(u));
      return true;
    case ASN_COUNTER64: {
      if (hex || !parse_unsigned(text, ~0ULL, &u)) return false;
      struct counter64 v;
      // Split into the library's two 32-bit halves: 4294967296 gives high 1 and low 0.
      v.high = static_cast<u_long>(u >> 32);
      v.low = static_cast<u_long>(u & 0xFFFFFFFFULL);
      cell->value = raw(v);
      return true;
    }
    case ASN_OBJECT_ID: {
      std::vector<oid> value;
      if (hex || !parse_object_id(text, &value)) return false;
      cell->value.assign(reinterpret_cast<const char*>(value.data()), value.size() * sizeof(oid));
      return true;
    }
    case ASN_IPADDRESS: {
      if (!hex) {
        unsigned a, b, c, d;
        char end;
        // The trailing %c catches text after the fourth number; it makes the count 5, so the
        // record is refused.
        if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 ||
            b > 255 || c > 255 || d > 255) {
          return false;
        }
        text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                static_cast<char>(d)};
      }
      // A hex address must also be exactly four octets.
      if (text.size() != 4) return false;
      cell->value = text;
      return true;
    }
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
      cell->value = text;
      return true;
    case ASN_NULL:
      cell->value.clear();
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Cells::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  cells_.clear();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Cell cell;
    if (!parse_record(line, &cell)) {
      *error = path + ":" + std::to_string(number) + ": not a record this access point serves";
      return false;
    }
    // Only INTEGER cells stay writable; a writecache suffix on another type still loads,
    // read-only.
    cell.writable = cell.writable && cell.type == ASN_INTEGER;
    cells_.push_back(std::move(cell));
  }
  // Sorted in the library's identifier order so that find and next can binary-search, and
  // duplicates become neighbours for the check below.
  std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
    return compare(a.name, b.name.data(), b.name.size()) < 0;
  });
  for (size_t i = 1; i < cells_.size(); ++i) {
    const std::vector<oid>& name = cells_[i].name;
    if (compare(cells_[i - 1].name, name.data(), name.size()) == 0) {
      *error = path + ": an identifier appears twice";
      return false;
    }
  }
  return true;
}

Cell* Cells::find(const oid* name, size_t length) {
  // The 0 is only a placeholder; the comparator sets each cell against the searched name, and the
  // first cell not below it matches only when equal.
  auto it = std::lower_bound(cells_.begin(), cells_.end(), 0, [&](const Cell& cell, int) {
    return compare(cell.name, name, length) < 0;
  });
  if (it == cells_.end() || compare(it->name, name, length) != 0) return nullptr;
  return &*it;
}

const Cell* Cells::next(const oid* name, size_t length) const {
  // The first cell strictly after the name, whether or not the name itself is present; null past
  // the last cell.
  auto it = std::upper_bound(cells_.begin(), cells_.end(), 0, [&](int, const Cell& cell) {
    return compare(cell.name, name, length) > 0;
  });
  return it == cells_.end() ? nullptr : &*it;
}

}  // namespace ap
