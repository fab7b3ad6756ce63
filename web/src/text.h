// Texts between the database's bytes and JSON's Unicode, and the JSON
// values of fetched cells. (A text from a request is stored up to its first
// zero byte: until_zero of core/values.h.)
#ifndef QUORVANE_WEB_TEXT_H_
#define QUORVANE_WEB_TEXT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "web/src/db.h"

namespace qweb {

using json = nlohmann::json;

// The stored bytes as valid UTF-8 for a JSON answer: a text that is valid
// UTF-8 comes back unchanged; any other is read as ISO 8859-1, each byte the
// character of its code, so that no byte is lost or merged into another.
std::string display_text(std::string_view bytes);

// A text for JSON from the database's bytes (display_text); null for NULL.
json text_value(const Cell& cell);
// A whole number of the database; null for NULL.
json int_value(const Cell& cell);

}  // namespace qweb

#endif  // QUORVANE_WEB_TEXT_H_
