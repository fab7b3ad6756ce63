// smtpc without a server: the session record, argument checks, stage checks,
// error texts and codes, and the ready alert notice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "agent/mail/alert_notice.h"
#include "agent/mail/smtpc.h"
#include "tests/mail/session_fixture.h"

namespace {

using smtptest::new_session;
using smtptest::texts;

// A new session holds empty strings, not null pointers, for sender, subject and reply text. It
// starts with no socket, stage 0, no recipients, a timeout of 30 and an end pause of 2.
TEST(SmtpcSession, StartsEmptyWithDefaultSettings) {
  // Unsetting the variable makes sure the default timeout is what gets checked.
  unsetenv("QUORVANE_SMTP_TIMEOUT");
  auto s = new_session();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->socket, 0);
  EXPECT_EQ(s->stage, 0);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(s->capabilities, 0u);
  EXPECT_STREQ(s->sender->str, "");
  EXPECT_STREQ(s->subject->str, "");
  EXPECT_STREQ(s->reply_text->str, "");
  EXPECT_EQ(s->to, nullptr);
  EXPECT_EQ(s->timeout, 30);
  EXPECT_EQ(s->end_pause, 2);
}

// The variable is taken only as a plain non-negative number; 0 is accepted. An empty value, a
// negative value, trailing text or a value too large falls back to 30.
TEST(SmtpcSession, TimeoutSettingFromEnvironment) {
  struct Case {
    const char* value;
    int32_t timeout;
  } cases[] = {{"5", 5}, {"0", 0}, {"", 30}, {"-3", 30}, {"7s", 30}, {"999999", 30}};
  for (const Case& c : cases) {
    setenv("QUORVANE_SMTP_TIMEOUT", c.value, 1);
    auto s = new_session();
    EXPECT_EQ(s->timeout, c.timeout) << '"' << c.value << '"';
  }
  // Unsetting the variable leaves later tests with the default timeout.
  unsetenv("QUORVANE_SMTP_TIMEOUT");
}

// A second call replaces both values set by the first.
TEST(SmtpcSession, SenderAndSubjectAreCheckedAndReplaced) {
  auto s = new_session();
  EXPECT_EQ(smtpc_set_sender_subject("a@example.org", "First", s.get()), 0);
  EXPECT_EQ(smtpc_set_sender_subject("b@example.org", "Second", s.get()), 0);
  EXPECT_STREQ(s->sender->str, "b@example.org");
  EXPECT_STREQ(s->subject->str, "Second");
  EXPECT_EQ(s->error, 0);

  // A line break would let a caller's text add commands or header lines.
  const char* bad[][2] = {
      {"", "Subject"},
      {"c@example.org", ""},
      {nullptr, "Subject"},
      {"c@example.org", nullptr},
      {"c@example.org\r\nRCPT TO: x@evil", "Subject"},
      {"c@example.org", "Hi\nBcc: x@evil"},
      {"c@example.org", "Hi\rthere"},
  };
  // Each bad pair (empty, null, or holding a CR or LF) returns 1026 and sets the error to it. The
  // sender and subject from before stay unchanged, so a rejected call changes nothing.
  for (auto& args : bad) {
    // Clearing the error first shows that each case sets it itself.
    s->error = 0;
    EXPECT_EQ(smtpc_set_sender_subject(args[0], args[1], s.get()), 1026);
    EXPECT_EQ(s->error, 1026);
    EXPECT_STREQ(s->sender->str, "b@example.org");
    EXPECT_STREQ(s->subject->str, "Second");
  }
}

// Addresses of each kind go to their own list, in the order added.
TEST(SmtpcSession, AddressesGoToTheirListInOrder) {
  auto s = new_session();
  EXPECT_EQ(smtpc_add_address(0, "to1@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(1, "cc1@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(0, "to2@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(2, "bcc1@example.org", s.get()), 0);
  EXPECT_EQ(texts(s->to), (std::vector<std::string>{"to1@example.org", "to2@example.org"}));
  EXPECT_EQ(texts(s->cc), (std::vector<std::string>{"cc1@example.org"}));
  EXPECT_EQ(texts(s->bcc), (std::vector<std::string>{"bcc1@example.org"}));

  // The session keeps its own copy.
  char address[] = "copy@example.org";
  // Changing the caller's buffer after the call leaves the stored address as it was.
  ASSERT_EQ(smtpc_add_address(1, address, s.get()), 0);
  address[0] = 'X';
  EXPECT_EQ(texts(s->cc).back(), "copy@example.org");

  struct Case {
    int kind;
    const char* address;
  } bad[] = {{3, "x@example.org"},         {-1, "x@example.org"},  {0, ""},  {1, nullptr},
             {0, "x@example.org\r\nDATA"}, {2, "x@example.org\n"}, {1, "\r"}};
  // Kinds outside 0 to 2, an empty or null address, and an address holding a CR or LF return 1026.
  for (const Case& c : bad) {
    s->error = 0;
    EXPECT_EQ(smtpc_add_address(c.kind, c.address, s.get()), 1026) << c.kind;
    EXPECT_EQ(s->error, 1026);
  }
  // The list sizes show that none of the bad addresses was added.
  EXPECT_EQ(texts(s->to).size(), 2u);
  EXPECT_EQ(texts(s->cc).size(), 2u);
  EXPECT_EQ(texts(s->bcc).size(), 1u);
}

// Sender and recipient are set, so only the stage is wrong. Each stage-checked call on an unopened
// session returns 1028 and leaves the stage at 0.
TEST(SmtpcSession, NewSessionRefusesEveryStageCheckedOperation) {
  auto s = new_session();
  ASSERT_EQ(smtpc_set_sender_subject("a@example.org", "S", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "b@example.org", s.get()), 0);
  struct Case {
    const char* name;
    int (*call)(smtpc_session*);
  } cases[] = {
      {"command", [](smtpc_session* x) { return smtpc_send_command("NOOP\r\n", x); }},
      {"envelope", smtpc_send_envelope},
      {"headers", smtpc_send_headers},
      {"text", [](smtpc_session* x) { return smtpc_send_text("X-A: b\n", x); }},
      {"body", [](smtpc_session* x) { return smtpc_send_body("body\r\n", x); }},
      {"end", smtpc_end_message},
  };
  for (const Case& c : cases) {
    s->error = 0;
    EXPECT_EQ(c.call(s.get()), 1028) << c.name;
    EXPECT_EQ(s->error, 1028) << c.name;
    EXPECT_EQ(s->stage, 0) << c.name;
  }
  // The counters sum to zero, so no command, header text or body byte was counted.
  EXPECT_EQ(s->command_count + s->text_count + s->body_bytes, 0u);
}

// Quit has no stage check: on a session that was never opened it fails as a send error (7), yet
// moves the stage to 1.
TEST(SmtpcSession, QuitWithoutConnectionIsASendFailure) {
  auto s = new_session();
  EXPECT_EQ(smtpc_send_quit(s.get()), 7);
  EXPECT_EQ(s->error, 7);
  EXPECT_EQ(s->stage, 1);
  // Dropping a connection that was never made still returns 0.
  EXPECT_EQ(smtpc_drop_connection(s.get()), 0);
}

// A null or empty server name, or a port just outside the 16-bit range (-1 or 65536), returns 1026
// and leaves the stage and socket at 0.
TEST(SmtpcSession, OpenNeedsAServerAndAPort) {
  auto s = new_session();
  struct Case {
    const char* server;
    int port;
  } bad[] = {{nullptr, 25}, {"", 25}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}};
  for (const Case& c : bad) {
    s->error = 0;
    EXPECT_EQ(smtpc_open(c.server, c.port, s.get()), 1026) << c.port;
    EXPECT_EQ(s->error, 1026);
    EXPECT_EQ(s->stage, 0);
    EXPECT_EQ(s->socket, 0);
  }
}

// A null session returns the bad-argument code from each of these calls, including free and the
// error-code lookup.
TEST(SmtpcSession, NullSessionIsABadArgument) {
  EXPECT_EQ(smtpc_send_envelope(nullptr), 1026);
  EXPECT_EQ(smtpc_open("127.0.0.1", 25, nullptr), 1026);
  EXPECT_EQ(smtpc_session_free(nullptr), 1026);
  EXPECT_EQ(smtpc_error_code(nullptr), 1026);
}

// Each defined code, 0 to 10 and 1024 to 1029, maps to its text. The lookup prints nothing, and
// the code comes back unchanged.
TEST(SmtpcErrors, EveryDefinedCodeHasItsText) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {1, "Unable to create local socket"},
      {2, "Mailserver unknown"},
      {3, "Connection to mailserver failed"},
      {4, "Unable to read from socket, fatal"},
      {5, "Mailserver didn't greet correctly conforming to RFC, we might not be welcome"},
      {6, "Can't find our hostname"},
      {7, "Unable to send to socket"},
      {8, "Server won't accept sender"},
      {9, "Server rejected mail!!"},
      {10, "Server won't accept DATA command"},
      {1024, "Error reading from socket"},
      {1025, "Error sending to socket"},
      {1026, "Bad arguments passed to smtpc_function"},
      {1027, "Server won't accept recipient"},
      {1028, "Bad stage in smtpc"},
      {1029, "Server rejected QUIT command :-)"},
  };
  auto s = new_session();
  for (const Case& c : cases) {
    s->error = c.code;
    // Standard output is captured to show that a defined code prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_STREQ(smtpc_error_text(s.get()), c.text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(smtpc_error_code(s.get()), c.code);
  }
}

// Any code not in the defined table, 10000 itself included, reads back as 10000 with the text
// "Undefined error". The raw code is printed on one line.
TEST(SmtpcErrors, UndefinedCodesGive10000AndTheUndefinedLine) {
  auto s = new_session();
  for (int32_t code : {11, 1023, 1030, 2000, -1, 10000}) {
    s->error = code;
    EXPECT_EQ(smtpc_error_code(s.get()), 10000) << code;
    testing::internal::CaptureStdout();
    EXPECT_STREQ(smtpc_error_text(s.get()), "Undefined error");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Undefined error code: " + std::to_string(code) + "\n");
    EXPECT_EQ(s->error, code);  // asking does not change it
  }
}

// The body is split at CRLF, and every line must end in one. The layout is checked line by line.
TEST(SmtpcAlertNotice, SubjectAndBodyLayout) {
  EXPECT_STREQ(kAlertNoticeSubject, "Quorvane Monitor Alert");
  std::string body = kAlertNoticeBody;
  std::vector<std::string> lines;
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line ends in CRLF";
    lines.push_back(body.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Quorvane Monitor Alert");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "     An event or series of events has occured on your network.");
  EXPECT_EQ(lines[4].substr(0, 6), "     P");
  EXPECT_NE(lines[4].find("Alerts page"), std::string::npos);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "");
  EXPECT_NE(body.find("Quorvane Monitor support"), std::string::npos);
  // No line after the first begins with a dot, and the first line begins with a letter, so no body
  // line needs dot-stuffing.
  EXPECT_EQ(body.find("\r\n.", 0), std::string::npos);
}

// With the variable unset, the default sender is used. A set value is used as given.
TEST(SmtpcAlertNotice, SenderIsASetting) {
  unsetenv("QUORVANE_ALERT_SENDER");
  EXPECT_EQ(alert_sender_address(), "support@quorvane.example");
  setenv("QUORVANE_ALERT_SENDER", "alerts@site.example", 1);
  EXPECT_EQ(alert_sender_address(), "alerts@site.example");
  // An empty value, or one holding a line break, falls back to kDefaultAlertSender.
  for (const char* unusable : {"", "a@b\r\nRCPT TO: x"}) {
    setenv("QUORVANE_ALERT_SENDER", unusable, 1);
    EXPECT_EQ(alert_sender_address(), kDefaultAlertSender);
  }
  // Unsetting the variable keeps the setting from leaking into later tests.
  unsetenv("QUORVANE_ALERT_SENDER");
}

}  // namespace
