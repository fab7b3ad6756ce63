// The cells an access point serves, read from a data file of the simulated
// access points ("oid|tag|value" lines: the format bench/make-access-point.py
// and the tests' fixtures write) and kept in identifier order, so that GET and
// GETNEXT are binary searches however large the client table.
#ifndef QUORVANE_BENCH_ACCESS_POINT_CELLS_H_
#define QUORVANE_BENCH_ACCESS_POINT_CELLS_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>
#include <vector>

namespace ap {

struct Cell {
  std::vector<oid> name;
  u_char type = ASN_NULL;
  // The value in the form the library's variables hold it: a long for
  // INTEGER and the unsigned types, a struct counter64, an oid array, octets.
  std::string value;
  // Cells of the "writecache" variation accept SETs of their type, except
  // the values listed as refused, which are answered wrongValue.
  bool writable = false;
  std::vector<long> refused;
};

class Cells {
 public:
  // Reads the data file. False with *error naming the line on any record it
  // cannot read or a repeated identifier.
  bool load(const std::string& path, std::string* error);

  // The cell of exactly this identifier, or null.
  Cell* find(const oid* name, size_t length);
  // The first cell after this identifier, or null at the end of the view.
  const Cell* next(const oid* name, size_t length) const;

  size_t size() const { return cells_.size(); }

 private:
  std::vector<Cell> cells_;  // ascending by name, no two alike
};

}  // namespace ap

#endif  // QUORVANE_BENCH_ACCESS_POINT_CELLS_H_
