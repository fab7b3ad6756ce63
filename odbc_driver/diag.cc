// Diagnostic records; see diag.h.
#include "odbc_driver/diag.h"

#include <cstring>

namespace qodbc {

namespace {
// Messages carry the ODBC component prefixes, so that a reader can tell the
// driver's own complaints from the database's.
const char kDriverPrefix[] = "[QuorvaneMonitor][ODBC Firebird driver]";
const char kFirebirdPrefix[] = "[QuorvaneMonitor][ODBC Firebird driver][Firebird]";

template <class Len>
bool put_string_impl(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length,
                     Len* out_length, Diag* diag) {
  // The full length is stored before any cutting, so a caller can learn the size it needs.
  if (out_length != nullptr) *out_length = static_cast<Len>(text.size());
  // Nothing is written without a buffer or room: a null buffer is a length query and succeeds,
  // while a zero-size buffer with text to hold counts as a cut.
  if (buffer == nullptr || buffer_length <= 0) {
    if (!text.empty() && diag != nullptr && buffer != nullptr)
      diag->add("01004", "String data, right truncated");
    return text.empty() || buffer == nullptr;
  }
  // One byte is kept for the terminator: buffer_length 4 and the text abcdef copy abc, report
  // length 6 and return false.
  size_t room = static_cast<size_t>(buffer_length) - 1;
  size_t n = text.size() < room ? text.size() : room;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (n < text.size()) {
    if (diag != nullptr) diag->add("01004", "String data, right truncated");
    return false;
  }
  return true;
}
}  // namespace

void Diag::add(const char* sqlstate, const std::string& message, SQLINTEGER native) {
  records_.push_back({sqlstate, native, kDriverPrefix + message});
}

void Diag::add_firebird(const ISC_STATUS* status) {
  char state[FB_SQLSTATE_SIZE] = "HY000";
  // fb_sqlstate overwrites the HY000 default with the status vector's SQLSTATE.
  fb_sqlstate(state, status);
  std::string text;
  char line[1024];
  const ISC_STATUS* p = status;
  // fb_interpret advances p through the vector and yields one message per call; the messages are
  // joined with semicolons.
  while (fb_interpret(line, sizeof line, &p) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  if (text.empty()) text = "Unknown Firebird error";
  // status[1] is the first error code, taken as the native error.
  records_.push_back({state, static_cast<SQLINTEGER>(status[1]), kFirebirdPrefix + text});
}

bool put_string(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length,
                SQLSMALLINT* out_length, Diag* diag) {
  return put_string_impl(text, buffer, buffer_length, out_length, diag);
}

bool put_string(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length,
                SQLINTEGER* out_length, Diag* diag) {
  return put_string_impl(text, buffer, buffer_length, out_length, diag);
}

std::string in_string(const SQLCHAR* text, SQLLEN length) {
  if (text == nullptr) return "";
  // SQL_NTS reads up to the terminator; any other negative length gives an empty string.
  if (length == SQL_NTS) return reinterpret_cast<const char*>(text);
  if (length < 0) return "";
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

SQLRETURN success_or_info(const Diag& diag) {
  return diag.records().empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace qodbc
