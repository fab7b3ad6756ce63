/*
 * Checks and splits comma-separated address lists; parse_addresses trims each entry with
 * without_blanks, vets it with plain_address and stops at the first entry that fails.
 */
#include "agent/mail/addresses.h"

namespace {

std::string_view without_blanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t start = text.find_first_not_of(blanks);
  // Empty or all-blank text gives an empty view, which parse_addresses skips as an empty entry.
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

}  // namespace

bool plain_address(std::string_view address) {
  // RFC 5321 4.5.3.1.3: a path holds at most 256 octets with its brackets.
  if (address.empty() || address.size() > 254) return false;
  for (char c : address) {
    // Bytes above 0x7F fail either way: as negative chars through c <= ' ', or as unsigned ones
    // through c > '~'.
    if (c <= ' ' || c > '~' || c == '<' || c == '>' || c == ',') return false;
  }
  return true;
}

bool parse_addresses(std::string_view list, std::vector<std::string>* addresses, std::string* bad) {
  addresses->clear();
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = without_blanks(list.substr(0, comma));
    // Example: " a@b, ,c@d," yields a@b and c@d; the blank entry and the one after the trailing
    // comma are dropped.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (!plain_address(entry)) {
      // *addresses still holds the entries accepted before the bad one.
      bad->assign(entry);
      return false;
    }
    addresses->emplace_back(entry);
  }
  return true;
}
