// smtpc against a scripted peer that answers each case with exactly the
// replies it needs and records what the client sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/mail/smtpc.h"
#include "tests/mail/scripted_peer.h"
#include "tests/mail/session_fixture.h"
#include "tests/support/process.h"

namespace {

using smtptest::Answer;
using smtptest::Close;
using smtptest::Pause;
using smtptest::Read;
using smtptest::ReadData;
using smtptest::Reset;
using smtptest::ScriptedPeer;
using smtptest::Send;
using smtptest::Session;
using smtptest::Step;
using smtptest::texts;
using Lines = std::vector<std::string>;

constexpr char kGreeting[] = "220 peer.test ESMTP\r\n";
constexpr char kEhloReply[] = "250-peer.test hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n";

std::string host_name() {
  char name[1024] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

std::string ehlo_line() { return "EHLO " + host_name() + "\r\n"; }

// Steps in sequence.
std::vector<Step> script(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Step> greeted() { return {Send(kGreeting), Read(), Send(kEhloReply)}; }

// Sender accepted, the four recipients of message_session() accepted.
std::vector<Step> envelope_accepted() {
  return script({Answer("250 sender ok\r\n"), Answer("250 ok\r\n"), Answer("250 ok\r\n"),
                 Answer("250 ok\r\n"), Answer("250 ok\r\n")});
}

std::vector<Step> reads(int count) { return std::vector<Step>(count, Read()); }

// A session with sender, subject, two To, one CC and one BCC recipient;
// short waits, so that a failing case ends soon.
Session message_session() {
  Session s = smtptest::new_session();
  s->timeout = 5;
  s->end_pause = 0;
  EXPECT_EQ(smtpc_set_sender_subject("sender@example.org", "Test subject", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(0, "to1@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(0, "to2@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(1, "cc1@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_add_address(2, "bcc1@example.org", s.get()), 0);
  return s;
}

int open_peer(const ScriptedPeer& peer, smtpc_session* s) {
  return smtpc_open("127.0.0.1", peer.port(), s);
}

// Waits until the peer's reset has reached the client's socket.
void wait_for_reset(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  for (int i = 0; i < 40 && !(p.revents & (POLLERR | POLLHUP)); ++i) poll(&p, 1, 50);
}

TEST(SmtpcPeer, GreetingAndEhloInOneReply) {
  ScriptedPeer peer(greeted());
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(peer.finish(), Lines{ehlo_line()});
  EXPECT_EQ(peer.failure(), "");
  EXPECT_EQ(s->stage, 3);
  EXPECT_NE(s->socket, 0);
  EXPECT_EQ(s->capabilities, uint32_t{kSmtpcPipelining | kSmtpc8BitMime});
  EXPECT_EQ(s->reply_code, 250);
  EXPECT_STREQ(s->reply_text->str, "hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n");
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(s->command_count, 3u);  // greeting, EHLO, its reply
  EXPECT_EQ(s->command_bytes,
            std::string(kGreeting).size() + ehlo_line().size() + std::string(kEhloReply).size());
}

// Common servers put no blank in the first line ("250-mail.example"), so the
// first extension is part of the reply's first word.
TEST(SmtpcPeer, EhloExtensionsAfterAFirstLineWithoutBlank) {
  ScriptedPeer peer({Send(kGreeting), Read(),
                     Send("250-peer.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-ETRN\r\n"
                          "250-STARTTLS\r\n250 DSN\r\n")});
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(s->capabilities,
            uint32_t{kSmtpcPipelining | kSmtpcSize | kSmtpcEtrn | kSmtpcStartTls | kSmtpcDsn});
  EXPECT_EQ(s->reply_code, 250);
}

TEST(SmtpcPeer, RepliesSplitOverSeveralReceivesAreReadWhole) {
  ScriptedPeer peer(script({{Send("22"), Pause(150), Send("0 peer.test\r\n"), Read(),
                             Send("250-peer.test hello\r\n250-PIPE"), Pause(150),
                             Send("LINING\r\n250 8BIT"), Pause(150), Send("MIME\r\n")},
                            Answer("250 2.0.0 sender ok\r\n")}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(s->capabilities, uint32_t{kSmtpcPipelining | kSmtpc8BitMime});
  EXPECT_EQ(s->command_count, 3u);
  // The next reply is the peer's next one, not the rest of the last.
  ASSERT_EQ(smtpc_send_command("MAIL FROM: <a@example.org>\r\n", s.get()), 0);
  EXPECT_EQ(s->reply_code, 250);
  EXPECT_STREQ(s->reply_text->str, "2.0.0 sender ok\r\n");
  EXPECT_EQ(peer.failure(), "");
}

// A server that pipelines its replies (or answers before it is asked) may
// send two in one piece: the second is the answer to the next command, not
// a tail of the first, and is not waited for again.
TEST(SmtpcPeer, RepliesSentTogetherAreReadOneByOne) {
  ScriptedPeer peer(
      script({{Send(std::string(kGreeting) + kEhloReply), Read(), Read(),
               Send("250 sender ok\r\n250 2.1.5 to1 ok\r\n550 to2 unknown\r\n"), Read(), Read()},
              Answer("250 cc ok\r\n250 bcc ok\r\n"),
              {Read()}}));
  Session s = message_session();
  s->timeout = 30;  // a reply waited for in vain would fail only after this
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(s->reply_code, 250);
  EXPECT_EQ(s->capabilities, uint32_t{kSmtpcPipelining | kSmtpc8BitMime});
  EXPECT_EQ(s->command_bytes,
            std::string(kGreeting).size() + ehlo_line().size() + std::string(kEhloReply).size());

  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(texts(s->to_replies), (Lines{"250 2.1.5 to1 ok\r\n", "550 to2 unknown\r\n"}));
  EXPECT_EQ(texts(s->cc_replies), Lines{"250 cc ok\r\n"});
  EXPECT_EQ(texts(s->bcc_replies), Lines{"250 bcc ok\r\n"});
  EXPECT_EQ(s->to_rejected, 1u);
  EXPECT_EQ(s->error, kSmtpcRecipientRejected);
  EXPECT_EQ(peer.finish(),
            (Lines{ehlo_line(), "MAIL FROM: sender@example.org\r\n", "RCPT TO: to1@example.org\r\n",
                   "RCPT TO: to2@example.org\r\n", "RCPT TO: cc1@example.org\r\n",
                   "RCPT TO: bcc1@example.org\r\n"}));
  EXPECT_EQ(peer.failure(), "");
}

// What an old connection sent beyond its last reply is never read as a
// reply on the next one.
TEST(SmtpcPeer, UnreadRepliesDieWithTheirConnection) {
  ScriptedPeer first({Send(std::string(kGreeting) + kEhloReply + "250 stray\r\n"), Read()});
  Session s = message_session();
  ASSERT_EQ(open_peer(first, s.get()), 0);
  EXPECT_STREQ(s->unread->str, "250 stray\r\n");
  ScriptedPeer second(script({greeted(), Answer("550 not you\r\n")}));
  ASSERT_EQ(open_peer(second, s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), kSmtpcSenderRejected);
  EXPECT_EQ(s->reply_code, 550);
}

// A refused step: its failure code becomes the result and the session's
// error, the connection closes and the stage stays where the step put it.
struct Rejection {
  const char* name;
  std::vector<Step> script;
  // Runs the session up to the refused step and returns that step's result.
  int (*run)(const ScriptedPeer& peer, smtpc_session* s);
  int code;
  int32_t stage;
  int32_t reply_code;
  const char* error_text;
  Lines sent;  // what the peer received, up to the refused command
};

void PrintTo(const Rejection& r, std::ostream* out) { *out << r.name; }

int through_envelope(const ScriptedPeer& peer, smtpc_session* s) {
  if (open_peer(peer, s) != 0) return -1;
  return smtpc_send_envelope(s);
}

Lines envelope_lines() {
  return {ehlo_line(),
          "MAIL FROM: sender@example.org\r\n",
          "RCPT TO: to1@example.org\r\n",
          "RCPT TO: to2@example.org\r\n",
          "RCPT TO: cc1@example.org\r\n",
          "RCPT TO: bcc1@example.org\r\n"};
}

std::vector<Rejection> rejections() {
  Lines data = envelope_lines();
  data.push_back("DATA\r\n");
  return {
      {"GreetingOtherThan220",
       {Send("554 go away\r\n"), Read()},
       [](const ScriptedPeer& peer, smtpc_session* s) { return open_peer(peer, s); },
       5,
       2,
       554,
       "Mailserver didn't greet correctly conforming to RFC, we might not be welcome",
       {}},
      {"EhloAndHeloRefused",
       script({{Send(kGreeting)}, Answer("500 no\r\n"), Answer("502 no\r\n")}),
       [](const ScriptedPeer& peer, smtpc_session* s) { return open_peer(peer, s); },
       5,
       3,
       502,
       "Mailserver didn't greet correctly conforming to RFC, we might not be welcome",
       {ehlo_line(), "HELO " + host_name() + "\r\n"}},
      {"SenderRefused",
       script({greeted(), Answer("550 5.7.1 not you\r\n")}),
       through_envelope,
       8,
       16,
       550,
       "Server won't accept sender",
       {ehlo_line(), "MAIL FROM: sender@example.org\r\n"}},
      {"DataAnsweredWith250",
       script({greeted(), envelope_accepted(), Answer("250 what data?\r\n")}),
       [](const ScriptedPeer& peer, smtpc_session* s) {
         if (through_envelope(peer, s) != 0) return -1;
         return smtpc_send_headers(s);
       },
       10, 17, 250, "Server won't accept DATA command", data},
      {"QuitRefused",
       script({greeted(), Answer("500 not now\r\n")}),
       [](const ScriptedPeer& peer, smtpc_session* s) {
         if (open_peer(peer, s) != 0) return -1;
         return smtpc_send_quit(s);
       },
       1029,
       0,
       500,
       "Server rejected QUIT command :-)",
       {ehlo_line(), "QUIT\r\n"}},
  };
}

class RejectionTest : public ::testing::TestWithParam<Rejection> {};

TEST_P(RejectionTest, FailsTheStepAndClosesTheConnection) {
  const Rejection& r = GetParam();
  ScriptedPeer peer(r.script);
  Session s = message_session();
  EXPECT_EQ(r.run(peer, s.get()), r.code);
  EXPECT_EQ(s->error, r.code);
  EXPECT_EQ(s->socket, 0);
  EXPECT_EQ(s->stage, r.stage);
  EXPECT_EQ(s->reply_code, r.reply_code);
  EXPECT_STREQ(smtpc_error_text(s.get()), r.error_text);
  EXPECT_EQ(peer.finish(), r.sent);
}

INSTANTIATE_TEST_SUITE_P(SmtpcPeer, RejectionTest, ::testing::ValuesIn(rejections()),
                         [](const ::testing::TestParamInfo<Rejection>& info) {
                           return std::string(info.param.name);
                         });

TEST(SmtpcPeer, GreetingRefusedBeforeAnyCommand) {
  // The client hangs up at once: the peer's wait for a command sees none.
  ScriptedPeer peer({Send("554 go away\r\n"), Read()});
  Session s = message_session();
  EXPECT_EQ(open_peer(peer, s.get()), 5);
  EXPECT_EQ(peer.finish(), Lines{});
  EXPECT_EQ(peer.failure(), "step 1: no line");
}

TEST(SmtpcPeer, EnvelopeAfterARefusedSenderFindsNoConnection) {
  ScriptedPeer peer(script({greeted(), Answer("550 5.7.1 not you\r\n")}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 8);
  // The stage still allows the envelope, but there is no connection to use.
  EXPECT_EQ(smtpc_send_envelope(s.get()), 7);
  EXPECT_EQ(s->stage, 2);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 1028);
}

TEST(SmtpcPeer, EhloRefusedThenHeloAccepted) {
  ScriptedPeer peer(script({{Send(kGreeting)},
                            Answer("500 5.5.1 what?\r\n"),
                            Answer("250 peer.test PIPELINING 8BITMIME\r\n")}));
  Session s = message_session();
  EXPECT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(s->capabilities, 0u);  // HELO replies say nothing of extensions
  EXPECT_EQ(s->stage, 3);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(peer.finish(), (Lines{ehlo_line(), "HELO " + host_name() + "\r\n"}));
}

// Whether this process may make a network namespace of its own (root may).
bool can_own_network() {
  pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 1;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A new network namespace has its loopback interface down.
bool bring_up_loopback() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Port 25 in a network namespace of the test's own child: nothing else on
// the machine can hold it there, and the test takes nothing from the machine.
TEST(SmtpcPeer, PortZeroMeansPort25) {
  if (!can_own_network()) GTEST_SKIP() << "no network namespace of our own (needs root)";
  auto opened_on_25 = [] {
    if (unshare(CLONE_NEWNET) != 0 || !bring_up_loopback()) return 2;
    ScriptedPeer peer(greeted(), 25);
    Session s = message_session();
    bool opened = smtpc_open("127.0.0.1", 0, s.get()) == 0;
    return opened && peer.finish() == Lines{ehlo_line()} ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(opened_on_25()), ::testing::ExitedWithCode(0), "");
}

// Points this process's name lookups at a name server on 127.0.0.1 that
// never answers (a bound UDP socket nobody reads), with a resolver time-out
// far beyond the test's: in a mount and network namespace of its own, so
// that nothing else on the machine is touched. False when that fails.
bool stall_name_server(int* silent_socket) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !bring_up_loopback()) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  *silent_socket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(*silent_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  char path[] = "/tmp/quorvane-resolv-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  const std::string conf = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  bool written = write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
  close(fd);
  bool mounted = written && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);  // the mount keeps it
  return mounted;
}

// The resolver gives no time-out of its own: a silent name server would
// hold smtpc_open for 30 seconds here. The lookup ends with the session's
// time-out instead, as unknown server; a name the hosts file knows still
// connects.
TEST(SmtpcPeer, NameLookupEndsWithTheTimeOut) {
  if (!can_own_network()) GTEST_SKIP() << "no namespaces of our own (needs root)";
  if (!qtest::file_exists("/etc/resolv.conf")) GTEST_SKIP() << "no /etc/resolv.conf to replace";
  auto lookups = [] {
    int silent = -1;
    if (!stall_name_server(&silent)) return 2;
    ScriptedPeer peer(greeted());
    Session known = message_session();
    known->timeout = 5;
    if (smtpc_open("localhost", peer.port(), known.get()) != 0) return 3;
    Session stalled = message_session();
    stalled->timeout = 1;
    const auto start = std::chrono::steady_clock::now();
    const int result = smtpc_open("mail.quorvane-test.example", 25, stalled.get());
    const auto took = std::chrono::steady_clock::now() - start;
    if (result != 2 || stalled->error != 2 || stalled->socket != 0) return 4;
    if (stalled->system_error != ETIMEDOUT ||
        smtpc_system_error_text(stalled.get()) != "the name lookup did not end within the time-out") {
      return 6;
    }
    return took < std::chrono::seconds(5) ? 0 : 5;
  };
  EXPECT_EXIT(std::_Exit(lookups()), ::testing::ExitedWithCode(0),
              "did not end within the time-out");
}

// A name nobody knows: the resolver's own answer, told apart from a lookup
// that did not end. Hosts are looked up in the hosts file only (a mount
// namespace of its own), so that no query leaves the machine.
TEST(SmtpcPeer, ANameThatDoesNotResolveSaysSo) {
  if (!can_own_network()) GTEST_SKIP() << "no namespaces of our own (needs root)";
  if (!qtest::file_exists("/etc/nsswitch.conf")) GTEST_SKIP() << "no /etc/nsswitch.conf to replace";
  auto lookup = [] {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !bring_up_loopback()) return 2;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
    char path[] = "/tmp/quorvane-nsswitch-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 2;
    const std::string conf = "hosts: files\n";
    const bool written = write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
    close(fd);
    const bool mounted = written && mount(path, "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);  // the mount keeps it
    if (!mounted) return 2;
    Session s = message_session();
    s->timeout = 5;
    if (smtpc_open("no-such-host.quorvane-test.example", 25, s.get()) != 2) return 3;
    if (s->system_error != EAI_NONAME) return 4;
    return smtpc_system_error_text(s.get()) == "the name does not resolve" ? 0 : 5;
  };
  EXPECT_EXIT(std::_Exit(lookup()), ::testing::ExitedWithCode(0), "");
}

TEST(SmtpcPeer, ConnectionRefused) {
  Session s = message_session();
  qtest::ReservedPort refusing(/*udp=*/false);  // bound, not listening: refused
  EXPECT_EQ(smtpc_open("127.0.0.1", refusing.port(), s.get()), 3);
  EXPECT_EQ(s->error, 3);
  EXPECT_EQ(s->socket, 0);
  EXPECT_EQ(s->stage, 1);
  EXPECT_EQ(s->system_error, ECONNREFUSED);
  EXPECT_EQ(smtpc_system_error_text(s.get()), "connection refused");

  // A later open that connects leaves no reason of the failed one.
  ScriptedPeer peer(greeted());
  EXPECT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(s->system_error, 0);
  EXPECT_EQ(smtpc_system_error_text(s.get()), "");
}

// A server whose queue of connections is full drops the next one's SYN:
// the connect itself times out, which is not a refusal.
TEST(SmtpcPeer, ConnectTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);  // never accepted
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  // The one connection the queue holds.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  Session s = message_session();
  s->timeout = 1;
  EXPECT_EQ(smtpc_open("127.0.0.1", port, s.get()), 3);
  EXPECT_EQ(s->error, 3);
  EXPECT_EQ(s->socket, 0);
  EXPECT_EQ(s->system_error, ETIMEDOUT);
  EXPECT_EQ(smtpc_system_error_text(s.get()), "no answer to the connection within the time-out");
  close(filler);
  close(listener);
}

TEST(SmtpcPeer, SilentPeerTimesOut) {
  ScriptedPeer peer({Pause(60000)});
  Session s = message_session();
  s->timeout = 1;
  EXPECT_EQ(open_peer(peer, s.get()), 4);
  EXPECT_EQ(s->error, 4);
  EXPECT_EQ(s->stage, 2);
  EXPECT_EQ(s->socket, 0);
}

// A server that answers every step inside the time-out, but slowly: the
// session's deadline ends the whole exchange there, however many steps are
// left; without one (0) it runs to its end.
TEST(SmtpcPeer, TheSessionDeadlineEndsASlowExchangeWhateverTheSteps) {
  auto slow = [](const std::string& reply) {
    return std::vector<Step>{Read(), Pause(600), Send(reply)};
  };
  for (bool with_deadline : {true, false}) {
    SCOPED_TRACE(with_deadline ? "deadline in 1.5 s" : "no deadline");
    ScriptedPeer peer(script({{Send(kGreeting)},
                              slow(kEhloReply),
                              slow("250 sender ok\r\n"),
                              slow("250 ok\r\n"),
                              slow("250 ok\r\n"),
                              slow("250 ok\r\n"),
                              slow("250 ok\r\n")}));
    Session s = message_session();
    const auto began = std::chrono::steady_clock::now();
    s->deadline_ms = with_deadline
                         ? std::chrono::duration_cast<std::chrono::milliseconds>(
                               (began + std::chrono::milliseconds(1500)).time_since_epoch())
                               .count()
                         : 0;
    int result = open_peer(peer, s.get());
    if (result == 0) result = smtpc_send_envelope(s.get());
    const auto took = std::chrono::steady_clock::now() - began;
    if (with_deadline) {
      EXPECT_EQ(result, 4);
      EXPECT_EQ(s->error, 4);
      EXPECT_EQ(s->socket, 0);
      EXPECT_LT(took, std::chrono::milliseconds(2500)) << "not the 5-second time-out per step";
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s->stage, 17);
    }
  }
}

TEST(SmtpcPeer, RefusedRecipientsAreCountedAndTheEnvelopeGoesOn) {
  ScriptedPeer peer(script({greeted(), Answer("250 sender ok\r\n"), Answer("250 to1 ok\r\n"),
                            Answer("550 5.1.1 no such user\r\n"), Answer("250 cc1 ok\r\n"),
                            Answer("553 bcc1 refused\r\n"), Answer("221 bye\r\n")}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->error, 1027);
  EXPECT_EQ(s->stage, 17);
  EXPECT_NE(s->socket, 0);
  EXPECT_EQ(s->to_rejected, 1u);
  EXPECT_EQ(s->cc_rejected, 0u);
  EXPECT_EQ(s->bcc_rejected, 1u);
  EXPECT_EQ(texts(s->to_replies), (Lines{"250 to1 ok\r\n", "550 5.1.1 no such user\r\n"}));
  EXPECT_EQ(texts(s->cc_replies), Lines{"250 cc1 ok\r\n"});
  EXPECT_EQ(texts(s->bcc_replies), Lines{"553 bcc1 refused\r\n"});

  EXPECT_EQ(smtpc_send_quit(s.get()), 0);
  EXPECT_EQ(s->error, 0);  // an accepted QUIT clears the recipient error
  EXPECT_EQ(s->stage, 0);
  EXPECT_EQ(s->socket, 0);
  EXPECT_EQ(peer.finish(),
            (Lines{ehlo_line(), "MAIL FROM: sender@example.org\r\n", "RCPT TO: to1@example.org\r\n",
                   "RCPT TO: to2@example.org\r\n", "RCPT TO: cc1@example.org\r\n",
                   "RCPT TO: bcc1@example.org\r\n", "QUIT\r\n"}));
}

TEST(SmtpcPeer, EnvelopeNeedsSenderSubjectAndATo) {
  ScriptedPeer peer(greeted());
  Session s = smtptest::new_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(smtpc_add_address(1, "cc@example.org", s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 1026);  // no sender, subject
  EXPECT_EQ(smtpc_set_sender_subject("a@example.org", "S", s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 1026);  // no To
  EXPECT_EQ(s->stage, 3);
  EXPECT_EQ(peer.finish(), Lines{ehlo_line()});
}

TEST(SmtpcPeer, WholeMessageAsThePeerSeesIt) {
  const std::string final_reply = "250 2.0.0 queued\r\n";
  const std::string quit_reply = "221 bye\r\n";
  ScriptedPeer peer(script({greeted(),
                            envelope_accepted(),
                            Answer("354 go ahead\r\n"),
                            {ReadData()},
                            {Send(final_reply)},
                            Answer(quit_reply)}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  EXPECT_EQ(s->stage, 19);
  const char* piece1 = "Hello\r\n.hidden dot\r\n";
  const char* piece2 = "second piece\r\n.\r\nlast";
  ASSERT_EQ(smtpc_send_body(piece1, s.get()), 0);
  EXPECT_EQ(s->stage, 21);
  ASSERT_EQ(smtpc_send_body(piece2, s.get()), 0);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  EXPECT_EQ(s->stage, 128);
  EXPECT_NE(s->socket, 0);  // open for QUIT
  ASSERT_EQ(smtpc_send_quit(s.get()), 0);

  Lines lines = peer.finish();
  ASSERT_EQ(peer.failure(), "");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[9].substr(0, 6), "Date: ");
  EXPECT_TRUE(smtptest::date_shaped(lines[9].substr(6, lines[9].size() - 8))) << lines[9];
  const Lines expected = {ehlo_line(),
                          "MAIL FROM: sender@example.org\r\n",
                          "RCPT TO: to1@example.org\r\n",
                          "RCPT TO: to2@example.org\r\n",
                          "RCPT TO: cc1@example.org\r\n",
                          "RCPT TO: bcc1@example.org\r\n",
                          "DATA\r\n",
                          "From: sender@example.org\r\n",
                          "Subject: Test subject\r\n",
                          lines[9],
                          "To: to1@example.org, to2@example.org\r\n",
                          "CC: cc1@example.org\r\n",
                          "\r\n",  // once, though the body came in two pieces
                          "Hello\r\n",
                          "..hidden dot\r\n",
                          "second piece\r\n",
                          "..\r\n",    // would otherwise end the message here
                          "last\r\n",  // the end of data ends the open line
                          ".\r\n",
                          "QUIT\r\n"};
  EXPECT_EQ(lines, expected);

  // Every send and reply went into its class's counters.
  const std::string replies = std::string(kGreeting) + kEhloReply + "250 sender ok\r\n" +
                              "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n" + "354 go ahead\r\n" +
                              final_reply + quit_reply;
  size_t commands = 0;
  for (int i = 0; i <= 6; ++i) commands += lines[i].size();
  size_t text = 0;
  for (int i = 7; i <= 12; ++i) text += lines[i].size();
  EXPECT_EQ(s->command_count, 17u);
  EXPECT_EQ(s->command_bytes, commands + replies.size());
  EXPECT_EQ(s->text_count, 7u);  // five header lines, the blank line, QUIT
  EXPECT_EQ(s->text_bytes, text + 6);
  EXPECT_EQ(s->body_bytes,
            std::string("Hello\r\n..hidden dot\r\nsecond piece\r\n..\r\nlast").size() + 5);
}

TEST(SmtpcPeer, MessageWithoutCcHasNoCcLine) {
  ScriptedPeer peer(script(
      {greeted(), Answer("250 ok\r\n"), Answer("250 ok\r\n"), Answer("354 go\r\n"), reads(4)}));
  Session s = smtptest::new_session();
  s->timeout = 5;
  ASSERT_EQ(smtpc_set_sender_subject("a@example.org", "S", s.get()), 0);
  ASSERT_EQ(smtpc_add_address(0, "b@example.org", s.get()), 0);
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  Lines lines = peer.finish();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[7], "To: b@example.org\r\n");
  EXPECT_EQ(s->text_count, 4u);
}

TEST(SmtpcPeer, TextAfterTheHeadersAddsHeaderLines) {
  ScriptedPeer peer(script(
      {greeted(), envelope_accepted(), Answer("354 go\r\n"), {ReadData()}, {Send("250 ok\r\n")}}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  ASSERT_EQ(smtpc_send_text("X-Mailer: smtpc\r\n", s.get()), 0);
  EXPECT_EQ(s->stage, 19);
  ASSERT_EQ(smtpc_send_body("body\r\n", s.get()), 0);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  Lines lines = peer.finish();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(Lines(lines.begin() + 12, lines.end()),
            (Lines{"X-Mailer: smtpc\r\n", "\r\n", "body\r\n", "\r\n", ".\r\n"}));
}

TEST(SmtpcPeer, TextBeforeTheHeadersIsAMessageTheCallerWrites) {
  ScriptedPeer peer(script(
      {greeted(), envelope_accepted(), Answer("354 go\r\n"), {ReadData()}, {Send("250 ok\r\n")}}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  ASSERT_EQ(smtpc_send_text("Subject: own\r\n\r\n", s.get()), 0);
  EXPECT_EQ(s->stage, 18);
  ASSERT_EQ(smtpc_send_text(".starts with a dot\r\n", s.get()), 0);
  EXPECT_EQ(smtpc_send_body("body\r\n", s.get()), 1028);
  ASSERT_EQ(smtpc_end_message(s.get()), 0);
  Lines lines = peer.finish();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(
      Lines(lines.begin() + 6, lines.end()),
      (Lines{"DATA\r\n", "Subject: own\r\n", "\r\n", "..starts with a dot\r\n", "\r\n", ".\r\n"}));
}

TEST(SmtpcPeer, FinalReplyDecidesTheMessage) {
  struct Case {
    const char* reply;
    int result;
    bool connected;
  } cases[] = {{"250 2.0.0 queued\r\n", 0, true}, {"554 5.7.1 rejected\r\n", 9, false}};
  for (const Case& c : cases) {
    ScriptedPeer peer(script(
        {greeted(), envelope_accepted(), Answer("354 go\r\n"), {ReadData(), Send(c.reply)}}));
    Session s = message_session();
    ASSERT_EQ(open_peer(peer, s.get()), 0);
    ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
    ASSERT_EQ(smtpc_send_headers(s.get()), 0);
    ASSERT_EQ(smtpc_send_body("body\r\n", s.get()), 0);
    EXPECT_EQ(smtpc_end_message(s.get()), c.result) << c.reply;
    EXPECT_EQ(s->error, c.result) << c.reply;
    EXPECT_EQ(s->socket != 0, c.connected) << c.reply;
    EXPECT_EQ(s->stage, 128);
    EXPECT_EQ(peer.failure(), "");
  }
}

TEST(SmtpcPeer, OperationsOutOfTheirStagesSendNothing) {
  ScriptedPeer peer(script({greeted(), envelope_accepted(), Answer("354 go\r\n"), reads(7)}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);

  auto refused = [&](const char* name, int result) {
    uint32_t sent = s->command_count + s->text_count + s->body_bytes;
    int32_t stage = s->stage;
    EXPECT_EQ(result, 1028) << name;
    EXPECT_EQ(s->error, 1028) << name;
    EXPECT_EQ(s->stage, stage) << name;
    EXPECT_EQ(s->command_count + s->text_count + s->body_bytes, sent) << name;
    s->error = 0;
  };
  // Greeted: nothing of the message yet.
  refused("headers", smtpc_send_headers(s.get()));
  refused("text", smtpc_send_text("x\r\n", s.get()));
  refused("body", smtpc_send_body("x\r\n", s.get()));
  refused("end", smtpc_end_message(s.get()));

  ASSERT_EQ(smtpc_send_envelope(s.get()), 0);
  ASSERT_EQ(smtpc_send_headers(s.get()), 0);
  // Headers sent: no end of message before a body piece, no new envelope.
  refused("end before body", smtpc_end_message(s.get()));
  refused("envelope", smtpc_send_envelope(s.get()));
  refused("command", smtpc_send_command("NOOP\r\n", s.get()));

  ASSERT_EQ(smtpc_send_body("body\r\n", s.get()), 0);
  refused("headers after body", smtpc_send_headers(s.get()));
  refused("text after body", smtpc_send_text("x\r\n", s.get()));
  EXPECT_EQ(peer.failure(), "");
}

TEST(SmtpcPeer, PeerClosingBeforeItsReplyIsAReceiveFailure) {
  ScriptedPeer peer(script({greeted(), {Read(), Close()}}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 4);
  EXPECT_EQ(s->error, 4);
  EXPECT_EQ(s->stage, 2);
  EXPECT_EQ(s->socket, 0);
  EXPECT_STREQ(smtpc_error_text(s.get()), "Unable to read from socket, fatal");
  EXPECT_EQ(smtpc_send_envelope(s.get()), 1028);  // not before a new open
}

// A peer that resets the connection makes the next send fail; the stage it
// leaves depends on the class of the failed send.
TEST(SmtpcPeer, SendFailuresByClass) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    int (*before)(smtpc_session*);  // runs while the peer is there
    int (*failing)(smtpc_session*);
    int32_t stage;
  } cases[] = {
      {"command", script({greeted(), {Reset()}}), [](smtpc_session*) { return 0; },
       smtpc_send_envelope, 2},
      {"text", script({greeted(), envelope_accepted(), Answer("354 go\r\n"), reads(5), {Reset()}}),
       [](smtpc_session* x) { return smtpc_send_envelope(x) + smtpc_send_headers(x); },
       [](smtpc_session* x) { return smtpc_send_body("body\r\n", x); }, 1},
      {"body", script({greeted(), envelope_accepted(), Answer("354 go\r\n"), reads(7), {Reset()}}),
       [](smtpc_session* x) {
         return smtpc_send_envelope(x) + smtpc_send_headers(x) + smtpc_send_body("one\r\n", x);
       },
       [](smtpc_session* x) { return smtpc_send_body("two\r\n", x); }, 21},
  };
  for (Case& c : cases) {
    ScriptedPeer peer(c.script);
    Session s = message_session();
    ASSERT_EQ(open_peer(peer, s.get()), 0) << c.name;
    ASSERT_EQ(c.before(s.get()), 0) << c.name;
    ASSERT_EQ(peer.failure(), "") << c.name;  // the peer has reset
    wait_for_reset(s->socket);
    EXPECT_EQ(c.failing(s.get()), 7) << c.name;
    EXPECT_EQ(s->error, 7) << c.name;
    EXPECT_EQ(s->socket, 0) << c.name;
    EXPECT_EQ(s->stage, c.stage) << c.name;
  }
}

TEST(SmtpcPeer, ReplyWithoutDigitsCountsAsAcceptance) {
  ScriptedPeer peer(script({greeted(), Answer("hello there\r\n"), Answer("250 ok\r\n"),
                            Answer("250 ok\r\n"), Answer("250 ok\r\n"), Answer("250 ok\r\n")}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(smtpc_send_envelope(s.get()), 0);
  EXPECT_EQ(s->stage, 17);
  EXPECT_EQ(s->error, 0);
}

TEST(SmtpcPeer, CommandRepliesAreNotJudged) {
  ScriptedPeer peer(script({greeted(), Answer("502 5.5.1 no\r\n")}));
  Session s = message_session();
  ASSERT_EQ(open_peer(peer, s.get()), 0);
  EXPECT_EQ(smtpc_send_command("VRFY postmaster\r\n", s.get()), 0);
  EXPECT_EQ(s->reply_code, 502);
  EXPECT_EQ(s->error, 0);
  EXPECT_NE(s->socket, 0);
  EXPECT_EQ(peer.finish().back(), "VRFY postmaster\r\n");
}

TEST(SmtpcPeer, ReopeningClosesTheOldConnection) {
  ScriptedPeer first(script({greeted(), {Read()}}));
  ScriptedPeer second(greeted());
  Session s = message_session();
  ASSERT_EQ(open_peer(first, s.get()), 0);
  ASSERT_EQ(open_peer(second, s.get()), 0);
  EXPECT_EQ(first.failure(), "step 3: no line");  // saw the old connection end
  EXPECT_EQ(second.failure(), "");
  EXPECT_EQ(s->command_count, 6u);  // counters accumulate
}

// With standard input closed a new socket could get descriptor 0, which the
// session would take for "no connection".
TEST(SmtpcPeer, ConnectionNeverUsesDescriptorZero) {
  // The child is forked before the peer's thread starts: a child of a
  // process with other threads may find a lock (the allocator's, say) that
  // one of them held at the fork, and wait on it for ever. The peer's port
  // reaches it through a pipe.
  int port_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(port_pipe[1]);
    int port = 0;
    bool told = read(port_pipe[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
    close(port_pipe[0]);
    if (!told) _exit(2);
    close(0);
    smtpc_session* s = smtpc_session_new();
    s->timeout = 5;
    int result = smtpc_open("127.0.0.1", port, s);
    bool ok = result == 0 && s->socket > 0 && fcntl(0, F_GETFD) == -1;
    smtpc_session_free(s);
    _exit(ok ? 0 : 1);
  }
  close(port_pipe[0]);
  std::unique_ptr<ScriptedPeer> peer;
  try {
    peer = std::make_unique<ScriptedPeer>(greeted());
  } catch (const std::runtime_error&) {
  }
  int port = peer != nullptr ? peer->port() : 0;
  if (peer != nullptr) {
    EXPECT_EQ(write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  }
  close(port_pipe[1]);  // without a port the child reads the end and stops
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_NE(peer, nullptr) << "the peer could not listen";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(peer->finish(), Lines{ehlo_line()});
}

}  // namespace
