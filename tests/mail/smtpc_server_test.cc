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

// One full session against the local server runs in the order open, envelope, headers, body, end,
// quit, then the test reads back what the server stored for message 1 under the keys "from",
// "rcpt" and "eml".
TEST(SmtpcServer, MessageReachesEveryRecipientWithItsHeaders) {
  SmtpServer server;
  // If the server did not come up, the assertion fails and prints its log, so a start failure is
  // not taken for a client fault.
  ASSERT_TRUE(server.ready()) << server.log();

  smtptest::Session s = smtptest::new_session();
  // Lowers the session's default timeout of 30 so that a stuck exchange fails the test sooner.
  s->timeout = 10;
  ASSERT_EQ(smtpc_set_sender_subject("alerts@quorvane.example", "Access point down", s.get()), 0);
  // Kind 0 adds to the To list, 1 to CC and 2 to BCC; all four addresses go into the envelope, but
  // only To and CC may appear in the header.
  ASSERT_EQ(smtpc_add_address(0, "ops@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "noc@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(1, "lead@site.example", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(2, "hidden@site.example", s.get()), 0);
  // Each line tests one dot rule: a line that begins with one dot, one with two dots, and a lone
  // dot that would end the data if it were not stuffed.
  const std::string body = "First line\r\n.dot line\r\n..two dots\r\n.\r\nlast line\r\n";

  ASSERT_EQ(smtpc_open("127.0.0.1", server.port(), s.get()), 0);
  // The capability bits come from keywords in the server's greeting reply, so these bits show that
  // opening read and parsed that reply.
  EXPECT_TRUE(s->capabilities & kSmtpc8BitMime);
  EXPECT_TRUE(s->capabilities & kSmtpcSize);
  // The error field is checked apart from the return value, so a nonzero error is caught even when
  // the call returns 0.
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->error, 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  ASSERT_EQ(smtpc_send_body(body.c_str(), s.get()), 0);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  // The reply text is what follows the three-digit code of the server's last reply, line end
  // included.
  EXPECT_STREQ(s->reply_text->str, "2.0.0 stored\r\n");
  ASSERT_EQ(smtpc_send_quit(s.get()), 0);

  // Index 1 selects the first message the server stored.
  EXPECT_EQ(server.stored(1, "from"), "alerts@quorvane.example");
  // Every envelope recipient arrives once, in the order added, with the BCC address last.
  EXPECT_EQ(server.stored(1, "rcpt"),
            "ops@site.example\nnoc@site.example\nlead@site.example\nhidden@site.example\n");
  std::string message = server.stored(1, "eml");
  std::string received_body;
  // header_fields maps each header field name to its value and writes the rest of the message to
  // received_body.
  auto fields = header_fields(message, &received_body);
  // The five fields are From, Subject, Date, To and CC, so no BCC field may be sent.
  EXPECT_EQ(fields.size(), 5u) << message;
  EXPECT_EQ(fields.find("From")->second, "alerts@quorvane.example");
  EXPECT_EQ(fields.find("Subject")->second, "Access point down");
  ASSERT_EQ(fields.count("Date"), 1u);
  // The Date value depends on the send time, so only its shape is checked.
  EXPECT_TRUE(smtptest::date_shaped(fields.find("Date")->second)) << fields.find("Date")->second;
  // The addresses of one list are joined with a comma and a space, in the order added.
  EXPECT_EQ(fields.find("To")->second, "ops@site.example, noc@site.example");
  EXPECT_EQ(fields.find("CC")->second, "lead@site.example");
  // The BCC address must appear nowhere in the stored message, neither in the header nor in the
  // body.
  EXPECT_EQ(message.find("hidden@site.example"), std::string::npos) << message;
  // Dot lines arrive as written; the end of data adds one line end.
  EXPECT_EQ(received_body, body + "\r\n");
}

// A recipient list longer than a line: unfolded, the server must still see
// one line per field and every address, each line within 78 characters.
TEST(SmtpcServer, LongRecipientListsAreFoldedAndArriveWhole) {
  // The address lists here are too long for one header line, so the client must fold them.
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();

  smtptest::Session s = smtptest::new_session();
  s->timeout = 10;
  ASSERT_EQ(smtpc_set_sender_subject("alerts@quorvane.example", "Access point down", s.get()), 0);
  std::string to_list, cc_list, envelope;
  for (int i = 0; i < 40; ++i) {  // 1,319 characters joined: "500 Line too long" unfolded
    // Each address is written in angle brackets. The envelope entry strips them, and the To value
    // keeps them.
    std::string address = "<operator-" + std::to_string(i) + "@monitoring-site.example>";
    ASSERT_EQ(smtpc_add_address(0, address.c_str(), s.get()), 0);
    to_list += (i == 0 ? "" : ", ") + address;
    envelope += address.substr(1, address.size() - 2) + "\n";
  }
  // One address that fills a line by itself: it gets a line of its own.
  const std::string long_cc = "<" + std::string(80, 'c') + "@site.example>";
  // The overlong CC address sits between two short ones, so folding must put it on a line of its
  // own and carry on after it.
  for (const std::string& address : {std::string("<lead@site.example>"), long_cc,
                                     std::string("<deputy@site.example>")}) {
    ASSERT_EQ(smtpc_add_address(1, address.c_str(), s.get()), 0);
    cc_list += (cc_list.empty() ? "" : ", ") + address;
    envelope += address.substr(1, address.size() - 2) + "\n";
  }

  ASSERT_EQ(smtpc_open("127.0.0.1", server.port(), s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->error, 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  ASSERT_EQ(smtpc_send_body("Body\r\n", s.get()), 0);
  // On failure, the server's reply text is printed.
  ASSERT_EQ(smtpc_end_message(s.get()), 0) << s->reply_text->str;
  ASSERT_EQ(smtpc_send_quit(s.get()), 0);

  // The envelope lists the 40 To addresses in order, then the three CC addresses.
  EXPECT_EQ(server.stored(1, "rcpt"), envelope);
  std::string message = server.stored(1, "eml");
  std::string received_body;
  auto fields = header_fields(message, &received_body);
  ASSERT_EQ(fields.count("To"), 1u) << message;
  EXPECT_EQ(fields.find("To")->second, to_list);
  ASSERT_EQ(fields.count("CC"), 1u) << message;
  EXPECT_EQ(fields.find("CC")->second, cc_list);
  EXPECT_EQ(received_body, "Body\r\n\r\n");

  // Everything before the body is the header block. Its lines are counted and measured.
  std::string headers = message.substr(0, message.size() - received_body.size());
  size_t lines = 0;
  // Each line must end in CRLF. A missing line end fails the test, and the header block is
  // printed.
  for (size_t start = 0; start < headers.size(); ++lines) {
    size_t end = headers.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << headers;
    std::string line = headers.substr(start, end - start);
    start = end + 2;
    // The long CC address is 95 characters, so no fold can fit it in 78. Only its own continuation
    // line, a space, the address and its comma, may be longer.
    bool long_address_alone = line == " " + long_cc + ",";
    if (!long_address_alone) {
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
  // More than 20 lines shows that the lists were folded over many lines and not sent as one.
  EXPECT_GT(lines, 20u) << headers;
}

}  // namespace
