// Reading SMTP replies: when a received text holds a whole reply, and how a
// reply splits into its code and its text.
#ifndef QUORVANE_AGENT_MAIL_REPLY_H_
#define QUORVANE_AGENT_MAIL_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace smtpc {

// True when received ends with a line feed and its last line is not a
// continuation line (one whose fourth character is '-'). A server's reply
// may arrive in several pieces; reading on until this holds keeps the rest
// of a split reply from being taken for the next one. A final line that
// breaks the format (no '-' in the fourth place, shorter than four) still
// ends the reply, so a confused server cannot make us wait for ever.
bool reply_complete(std::string_view received);

// The code is the decimal number at the start of the reply's first word
// (leading blanks skipped; no digits gives 0, a number too large for 32 bits
// saturates). The text is everything after the blank that ends that word,
// or empty when there is none. A multi-line reply thus gives the code of its
// first line and the rest of the whole reply as its text.
void parse_reply(std::string_view reply, int32_t* code, std::string* text);

// The extension bits (kSmtpc*) whose keywords occur anywhere in an EHLO
// reply, matched case-sensitively.
uint32_t capabilities_of(std::string_view reply_text);

}  // namespace smtpc

#endif  // QUORVANE_AGENT_MAIL_REPLY_H_
