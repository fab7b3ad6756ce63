/*
 * Finds where a reply ends in received bytes, splits one reply into code and text, and turns an
 * EHLO reply into extension bits. reply_length does the line scanning; reply_complete only tests
 * its result; parse_reply expects a reply already cut to that length; capabilities_of works on the
 * text parse_reply gives. No function keeps state between calls.
 */
#include "agent/mail/reply.h"

#include <cstdint>
#include <limits>

#include "agent/mail/smtpc.h"

namespace smtpc {

size_t reply_length(std::string_view received) {
  size_t start = 0;
  for (;;) {
    size_t end = received.find('\n', start);
    if (end == std::string_view::npos) return 0;
    std::string_view line = received.substr(start, end - start);
    // The CR is dropped so that the fourth-place test below treats CRLF and bare LF line ends
    // alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // For "250-A\r\n250 B\r\n" the first line has '-' at index 3, so the scan goes on from 7; "250
    // B" has a blank there, and the result is 14, the index after its line feed.
    if (!(line.size() >= 4 && line[3] == '-')) return end + 1;
    start = end + 1;
  }
}

bool reply_complete(std::string_view received) { return reply_length(received) != 0; }

void parse_reply(std::string_view reply, int32_t* code, std::string* text) {
  size_t pos = reply.find_first_not_of(' ');
  if (pos == std::string_view::npos) pos = reply.size();
  int64_t value = 0;
  for (; pos < reply.size() && reply[pos] >= '0' && reply[pos] <= '9'; ++pos) {
    value = value * 10 + (reply[pos] - '0');
    // Clamping after each digit keeps value at most the int32 maximum, so the next value * 10 + 9
    // still fits in int64 however many digits follow.
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  }
  *code = static_cast<int32_t>(value);
  // The blank is searched from where the digits stopped, so "250 2.0.0 OK\r\n" gives code 250 and
  // text "2.0.0 OK\r\n", line end included.
  size_t blank = reply.find(' ', pos);
  text->assign(blank == std::string_view::npos ? std::string_view() : reply.substr(blank + 1));
}

uint32_t capabilities_of(std::string_view reply_text) {
  static constexpr struct {
    const char* keyword;
    uint32_t bit;
  } kKeywords[] = {
      {"STARTTLS", kSmtpcStartTls}, {"8BITMIME", kSmtpc8BitMime},
      {"AUTH", kSmtpcAuth},         {"PIPELINING", kSmtpcPipelining},
      {"SIZE", kSmtpcSize},         {"DSN", kSmtpcDsn},
      {"ETRN", kSmtpcEtrn},         {"ENHANCEDSTATUSCODES", kSmtpcEnhancedStatusCodes},
  };
  uint32_t bits = 0;
  for (const auto& k : kKeywords) {
    // A plain substring test: a keyword inside a longer word or a parameter also sets its bit.
    if (reply_text.find(k.keyword) != std::string_view::npos) bits |= k.bit;
  }
  return bits;
}

}  // namespace smtpc
