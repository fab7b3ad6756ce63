// Values as text; see value.h.
#include "odbc_driver/value.h"

#include <cstdio>

namespace qodbc {

// Each kind is formatted by its own case; a kind outside the switch reaches the final return and
// also gives the empty text.
std::string to_text(const Value& v) {
  char buf[64];
  switch (v.kind) {
    case Value::Kind::kNull: return "";
    case Value::Kind::kText: return v.bytes;
    case Value::Kind::kBinary: {
      static const char hex[] = "0123456789ABCDEF";
      std::string s;
      s.reserve(v.bytes.size() * 2);
      for (unsigned char c : v.bytes) {
        // The high nibble comes first, so the byte 0x3A gives "3A".
        s += hex[c >> 4];
        s += hex[c & 15];
      }
      return s;
    }
    case Value::Kind::kInteger: {
      if (v.scale == 0) return std::to_string(v.integer);
      // The magnitude comes from unsigned negation, so INT64_MIN turns positive without overflow;
      // the sign is put back at the end.
      uint64_t magnitude =
          v.integer < 0 ? 0 - static_cast<uint64_t>(v.integer) : static_cast<uint64_t>(v.integer);
      std::string digits = std::to_string(magnitude);
      size_t frac = static_cast<size_t>(-v.scale);
      // Leading zeros leave at least one digit before the point. Example: -5 at scale -2 gives the
      // digits "005", then "0.05", returned as "-0.05".
      if (digits.size() <= frac) digits.insert(0, frac - digits.size() + 1, '0');
      digits.insert(digits.size() - frac, ".");
      return (v.integer < 0 ? "-" : "") + digits;
    }
    case Value::Kind::kReal:
      // Here scale is the count of significant digits; any scale that is not positive uses 15.
      snprintf(buf, sizeof buf, "%.*g", v.scale > 0 ? v.scale : 15, v.real);
      return buf;
    case Value::Kind::kBoolean: return v.integer ? "1" : "0";
    case Value::Kind::kDate:
      snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.timestamp.year, v.timestamp.month,
               v.timestamp.day);
      return buf;
    case Value::Kind::kTime:
    case Value::Kind::kTimestamp: {
      std::string s;
      if (v.kind == Value::Kind::kTimestamp) {
        snprintf(buf, sizeof buf, "%04d-%02u-%02u ", v.timestamp.year, v.timestamp.month,
                 v.timestamp.day);
        s = buf;
      }
      snprintf(buf, sizeof buf, "%02u:%02u:%02u", v.timestamp.hour, v.timestamp.minute,
               v.timestamp.second);
      s += buf;
      if (v.timestamp.fraction != 0) {
        // Nanoseconds divided by 100000 give ten-thousandths, always shown as four digits:
        // 123400000 ns gives ".1234".
        snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(v.timestamp.fraction / 100000u));
        s += buf;
      }
      return s;
    }
  }
  return "";
}

}  // namespace qodbc
