// Descriptor areas and their buffers; see sqlda.h.
#include "odbc_driver/sqlda.h"

#include <cassert>

namespace qodbc {

void Sqlda::resize(int n) {
  storage_.assign(XSQLDA_LENGTH(n), 0);
  XSQLDA* d = get();
  d->version = SQLDA_VERSION1;
  d->sqln = static_cast<ISC_SHORT>(n);
  buffers_.clear();
  indicators_.clear();
}

void Sqlda::allocate_buffers() {
  assert(holds_all());
  XSQLDA* d = get();
  buffers_.clear();
  indicators_.assign(static_cast<size_t>(d->sqld), 0);
  for (int i = 0; i < d->sqld; ++i) {
    XSQLVAR& v = d->sqlvar[i];
    size_t size = v.sqllen > 0 ? static_cast<size_t>(v.sqllen) : 0;
    if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
    if (size == 0) size = 1;
    // new char[] gives memory aligned for any fundamental type.
    buffers_.emplace_back(new char[size]());
    v.sqldata = buffers_.back().get();
    v.sqlind = &indicators_[static_cast<size_t>(i)];
  }
}

}  // namespace qodbc
