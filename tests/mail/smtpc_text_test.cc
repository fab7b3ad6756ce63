// The pure pieces of smtpc: reading replies, capability keywords,
// dot-stuffing and the Date header value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent/mail/message_text.h"
#include "agent/mail/reply.h"
#include "agent/mail/smtpc.h"

namespace {

TEST(SmtpcReply, CompleteOnlyAfterTheFinalLine) {
  struct Case {
    const char* received;
    bool complete;
  } cases[] = {
      {"", false},
      {"220 ready\r\n", true},
      {"220 ready", false},  // line not ended yet
      {"220 ready\r", false},
      {"250-host hello\r\n", false},  // continuation
      {"250-host hello\r\n250-PIPELIN", false},
      {"250-host hello\r\n250 8BITMIME\r\n", true},
      {"250\r\n", true},  // shorter than four
      {"250-\r\n", false},
      {"250 ok\n", true},         // bare line feed
      {"hello there\r\n", true},  // malformed, still the end
      {"250-a\r\n250-b\r\n250 c\r\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smtpc::reply_complete(c.received), c.complete) << '"' << c.received << '"';
  }
}

// A pipelining server may send several replies in one piece: the first
// reply ends at its first line that is not a continuation line.
TEST(SmtpcReply, LengthOfTheFirstReplyOnly) {
  struct Case {
    const char* received;
    size_t length;
  } cases[] = {
      {"", 0},
      {"220 ready", 0},
      {"220 ready\r\n", 11},
      {"220 ready\r\n250 ok\r\n", 11},
      {"220 ready\r\n250-host\r\n250 8BITMIME\r\n", 11},
      {"250-host\r\n250 8BITMIME\r\n354 go\r\n", 24},
      {"250-host\r\n250 8BIT", 0},
      {"250\n221 bye\n", 4},
      {"hello\r\n250 ok\r\n", 7},  // malformed, still a reply of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smtpc::reply_length(c.received), c.length) << '"' << c.received << '"';
  }
}

TEST(SmtpcReply, ParsesCodeAndText) {
  struct Case {
    const char* reply;
    int32_t code;
    const char* text;
  } cases[] = {
      {"220 mail.example ESMTP\r\n", 220, "mail.example ESMTP\r\n"},
      {"   354 go ahead\r\n", 354, "go ahead\r\n"},
      {"250-host hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n", 250,
       "hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n"},
      {"250\r\n", 250, ""},
      {"hello there\r\n", 0, "there\r\n"},  // no digits: code 0
      {"", 0, ""},
      {"   ", 0, ""},
      {"99999999999 big\r\n", 2147483647, "big\r\n"},
  };
  for (const Case& c : cases) {
    int32_t code = -1;
    std::string text = "old";
    smtpc::parse_reply(c.reply, &code, &text);
    EXPECT_EQ(code, c.code) << '"' << c.reply << '"';
    EXPECT_EQ(text, c.text) << '"' << c.reply << '"';
  }
}

TEST(SmtpcReply, CapabilityBitsFromKeywords) {
  EXPECT_EQ(smtpc::capabilities_of("hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n"),
            uint32_t{kSmtpcPipelining | kSmtpc8BitMime});
  EXPECT_EQ(smtpc::capabilities_of("x\r\n250-STARTTLS\r\n250-AUTH PLAIN\r\n250-SIZE 1000\r\n"
                                   "250-DSN\r\n250-ETRN\r\n250 ENHANCEDSTATUSCODES\r\n"),
            uint32_t{kSmtpcStartTls | kSmtpcAuth | kSmtpcSize | kSmtpcDsn | kSmtpcEtrn |
                     kSmtpcEnhancedStatusCodes});
  EXPECT_EQ(smtpc::capabilities_of("pipelining 8bitmime\r\n"), 0u);  // case matters
  EXPECT_EQ(smtpc::capabilities_of(""), 0u);
}

TEST(SmtpcDotStuffing, DoublesTheDotThatBeginsALineAndEndsEveryLineInCrLf) {
  struct Case {
    const char* text;
    bool starts_line;
    bool after_cr;
    const char* sent;
    bool ends_at_line_start;
    bool ends_after_cr;
  } cases[] = {
      {".", true, false, "..", false, false},
      {".\r\n", true, false, "..\r\n", true, false},
      {"a.b\r\n.c\r\n..d\r\n", true, false, "a.b\r\n..c\r\n...d\r\n", true, false},
      {"x\r\n.\r\n", true, false, "x\r\n..\r\n", true, false},  // the end-of-data line
      {"x\n.\n", true, false, "x\r\n..\r\n", true, false},      // bare line feeds get their CR
      {"\n\n", true, false, "\r\n\r\n", true, false},
      {".mid-line", false, false, ".mid-line", false, false},  // continues a line
      {"no dots\r\n", true, false, "no dots\r\n", true, false},
      {"ends in CR\r", true, false, "ends in CR\r", false, true},
      {"\n.", false, true, "\n..", false, false},  // the LF of a CRLF split between pieces
      {"a\rb\n", true, false, "a\rb\r\n", true, false},  // a CR inside a line is no line end
      {"", true, false, "", true, false},
      {"", false, true, "", false, true},
  };
  for (const Case& c : cases) {
    bool line_start = c.starts_line;
    bool after_cr = c.after_cr;
    EXPECT_EQ(smtpc::dot_stuff(c.text, &line_start, &after_cr), c.sent) << '"' << c.text << '"';
    EXPECT_EQ(line_start, c.ends_at_line_start) << '"' << c.text << '"';
    EXPECT_EQ(after_cr, c.ends_after_cr) << '"' << c.text << '"';
  }
}

// Sets TZ for the test and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(SmtpcDate, FormatsLocalTimeWithStandardOffset) {
  struct Case {
    const char* zone;
    time_t when;
    const char* text;
  } cases[] = {
      {"UTC0", 784111777, "Sun, 06 Nov 1994 08:49:37 -0000"},
      // Standard time east of UTC.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1705314645, "Mon, 15 Jan 2024 11:30:45 +0100"},
      // Summer: the clock shows daylight time, the offset stays standard.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1720000000, "Wed, 03 Jul 2024 11:46:40 +0100"},
      {"EST5EDT,M3.2.0,M11.1.0", 1705314645, "Mon, 15 Jan 2024 05:30:45 -0500"},
      {"IST-5:30", 1705314645, "Mon, 15 Jan 2024 16:00:45 +0530"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(smtpc::date_text(c.when), c.text) << c.zone;
  }
}

}  // namespace
