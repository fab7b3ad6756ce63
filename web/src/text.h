// Texts between the database's bytes and JSON's Unicode.
#ifndef QUORVANE_WEB_TEXT_H_
#define QUORVANE_WEB_TEXT_H_

#include <string>
#include <string_view>

namespace qweb {

// The stored bytes as valid UTF-8 for a JSON answer: a text that is valid
// UTF-8 comes back unchanged; any other is read as ISO 8859-1, each byte the
// character of its code, so that no byte is lost or merged into another.
std::string display_text(std::string_view bytes);

// A text from a request, as stored: everything up to its first zero byte.
std::string stored_text(std::string_view text);

}  // namespace qweb

#endif  // QUORVANE_WEB_TEXT_H_
