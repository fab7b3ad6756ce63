// Reading SMTP replies: when a received text holds a whole reply, and how a
// reply splits into its code and its text.
#ifndef QUORVANE_AGENT_MAIL_REPLY_H_
#define QUORVANE_AGENT_MAIL_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace smtpc {

// The length of the first whole reply at the start of received: up to and
// including the line feed of its first line that is not a continuation line
// (RFC 5321 4.2.1: every line of a multi-line reply but the last has '-'
// right after the code, the last a blank or nothing); 0 while no such line
// has ended yet.
// A server's reply may arrive in several pieces, and a server that
// pipelines may send several replies in one piece: what follows the first
// reply belongs to the next one. A final line that breaks the format (no
// '-' in the fourth place, shorter than four) still ends the reply, so a
// confused server cannot make us wait for ever.
size_t reply_length(std::string_view received);

// True when received begins with a whole reply (reply_length is not 0).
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
