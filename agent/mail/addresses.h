// Mail addresses as the settings give them: bare addresses (RFC 5322
// local@domain, such as ops@example.org), in comma-separated lists.
#ifndef QUORVANE_AGENT_MAIL_ADDRESSES_H_
#define QUORVANE_AGENT_MAIL_ADDRESSES_H_

#include <string>
#include <string_view>
#include <vector>

// Whether one address is bare: printable ASCII without blanks, '<', '>' or
// ',' (so that it can neither add a command nor a header line), and at most
// 254 characters, the longest a server takes (and short enough for a header
// line of its own).
bool plain_address(std::string_view address);

// Splits a comma-separated list of addresses, dropping blanks around each
// and empty entries. Returns false, with the first address that is not
// plain in *bad, when one is not; the addresses come back bare, without
// angle brackets.
bool parse_addresses(std::string_view list, std::vector<std::string>* addresses, std::string* bad);

#endif  // QUORVANE_AGENT_MAIL_ADDRESSES_H_
