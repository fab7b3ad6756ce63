// smtpc against a real SMTP server (aiosmtpd on 127.0.0.1) that stores what
// it receives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent/mail/smtpc.h"
#include "tests/mail/session_fixture.h"
#include "tests/support/process.h"
#include "tests/support/smtp_server.h"

namespace {

using qtest::header_fields;
using qtest::SmtpServer;

TEST(SmtpcServer, MessageReachesEveryRecipientWithItsHeaders) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();

  smtptest::Session s = smtptest::new_session();
  s->timeout = 10;
  ASSERT_EQ(smtpc_set_sender_subject("alerts@quorvane.example", "Access point down", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "ops@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "noc@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(1, "lead@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(2, "hidden@site.example", s.get()), 0);
  const std::string body = "First line\r\n.dot line\r\n..two dots\r\n.\r\nlast line\r\n";

  ASSERT_EQ(smtpc_open("127.0.0.1", server.port(), s.get()), 0);
  EXPECT_TRUE(s->capabilities & kSmtpc8BitMime);
  EXPECT_TRUE(s->capabilities & kSmtpcSize);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->error, 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  ASSERT_EQ(smtpc_send_body(body.c_str(), s.get()), 0);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  EXPECT_STREQ(s->reply_text->str, "2.0.0 stored\r\n");
  ASSERT_EQ(smtpc_send_quit(s.get()), 0);

  EXPECT_EQ(server.stored(1, "from"), "alerts@quorvane.example");
  EXPECT_EQ(server.stored(1, "rcpt"),
            "ops@site.example\nnoc@site.example\nlead@site.example\nhidden@site.example\n");
  std::string message = server.stored(1, "eml");
  std::string received_body;
  auto fields = header_fields(message, &received_body);
  EXPECT_EQ(fields.size(), 5u) << message;
  EXPECT_EQ(fields.find("From")->second, "alerts@quorvane.example");
  EXPECT_EQ(fields.find("Subject")->second, "Access point down");
  ASSERT_EQ(fields.count("Date"), 1u);
  EXPECT_TRUE(smtptest::date_shaped(fields.find("Date")->second)) << fields.find("Date")->second;
  EXPECT_EQ(fields.find("To")->second, "ops@site.example, noc@site.example");
  EXPECT_EQ(fields.find("CC")->second, "lead@site.example");
  EXPECT_EQ(message.find("hidden@site.example"), std::string::npos) << message;
  // Dot lines arrive as written; the end of data adds one line end.
  EXPECT_EQ(received_body, body + "\r\n");
}

}  // namespace
