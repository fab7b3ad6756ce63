// The driver's connection string parser on any text an application passes
// to SQLDriverConnect. Besides the sanitizers it checks the round trip the
// driver relies on when it hands back the completed string: every attribute
// written as KEY=quote_value(value); parses back to the same attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "odbc_driver/conn_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qodbc::Attributes attrs;
  qodbc::parse_connection_string(text, &attrs);

  std::string written;
  for (const auto& [key, value] : attrs) written += key + "=" + qodbc::quote_value(value) + ";";
  qodbc::Attributes again;
  if (!qodbc::parse_connection_string(written, &again) || again != attrs) std::abort();
  return 0;
}
