// Firebird's descriptor areas (XSQLDA): the columns or parameter markers of
// a prepared statement as Firebird describes them, and the buffers their
// values go to.
#ifndef QUORVANE_ODBC_DRIVER_SQLDA_H_
#define QUORVANE_ODBC_DRIVER_SQLDA_H_

#include <memory>
#include <string>
#include <vector>

#include "odbc_driver/diag.h"
#include "odbc_driver/firebird.h"

namespace qodbc {

// An XSQLDA together with the memory its variables point at.
class Sqlda {
 public:
  Sqlda() { resize(1); }
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
  const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(storage_.data()); }
  int count() const { return get()->sqld; }
  XSQLVAR& var(int i) { return get()->sqlvar[i]; }
  const XSQLVAR& var(int i) const { return get()->sqlvar[i]; }
  // Makes room for n variables (contents are lost).
  void resize(int n);
  // Points every variable at a buffer of its described type and length:
  // sqllen bytes, two more for VARYING (the layout decode.h reads). Only
  // when holds_all().
  void allocate_buffers();
  // Whether Firebird's count of variables (sqld) fits the room given (sqln).
  bool holds_all() const { return get()->sqld >= 0 && get()->sqld <= get()->sqln; }

 private:
  std::vector<char> storage_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<ISC_SHORT> indicators_;
};

// Firebird describes at most sqln variables and tells in sqld how many there
// are; with too little room it is asked again (describe(status, xsqlda)) with
// room for all. Its count is checked before any variable is used: false,
// with diagnostics, when Firebird refused or described more than it had room
// for.
template <class Describe>
bool describe_all(Sqlda& da, Describe describe, Diag& diag) {
  if (da.get()->sqld > da.get()->sqln) {
    ISC_STATUS_ARRAY status;
    da.resize(da.get()->sqld);
    describe(status, da.get());
    if (failed(status)) {
      diag.add_firebird(status);
      return false;
    }
  }
  if (da.holds_all()) return true;
  diag.add("HY000", "Firebird described " + std::to_string(da.get()->sqld) +
                        " variables in room for " + std::to_string(da.get()->sqln));
  return false;
}

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_SQLDA_H_
