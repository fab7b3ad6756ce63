// The console's HTTP front against hostile clients, through real sockets:
// slow and idle connections, floods of headers and bodies, ranges, smuggled
// requests, foreign Host names, login races and abandoned requests. Bounds
// on time here guard against a stall; they do not measure speed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/database.h"
#include "tests/web/console_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using webtest::body_json;
using webtest::headers;
using webtest::json;

// One TCP connection to the console, from a chosen loopback address, with
// every wait bounded.
class Raw {
 public:
  Raw(int port, const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of data unless the peer stops reading for `stall` or closes.
  // Returns how much went out.
  size_t send(const std::string& data, std::chrono::milliseconds stall = 2000ms) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < data.size()) {
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      pollfd wanted{fd_, POLLOUT, 0};
      if (poll(&wanted, 1, static_cast<int>(stall.count())) <= 0 || (wanted.revents & (POLLERR | POLLHUP))) break;
    }
    return sent;
  }

  // Everything the peer sends until it closes or `limit` passes.
  std::string read_until_closed(std::chrono::milliseconds limit) { return receive(limit, false); }
  // An answer's head and as much of it as came within `limit`.
  std::string read_answer(std::chrono::milliseconds limit) { return receive(limit, true); }

  bool closed() const { return closed_; }

 private:
  std::string receive(std::chrono::milliseconds limit, bool head_only) {
    std::string text;
    Clock::time_point end = Clock::now() + limit;
    closed_ = false;
    while (fd_ >= 0 && Clock::now() < end) {
      if (head_only && text.find("\r\n\r\n") != std::string::npos) break;
      pollfd wanted{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (poll(&wanted, 1, std::max(left, 1)) <= 0) continue;
      char buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
        break;
      }
    }
    return text;
  }

  int fd_ = -1;
  bool closed_ = false;
};

int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

class HostileClients : public testing::Test {
 protected:
  void SetUp() override {
    console_ = std::make_unique<webtest::ConsoleProcess>(qtest::agent_env_embedded(db_),
                                                         std::map<std::string, std::string>{
                                                             {"QUORVANE_WEB_METRICS_OPEN", "yes"}});
    port_ = console_->port();
  }

  // A normal client: a login and the overview, each answered within `limit`.
  void expect_served_within(std::chrono::milliseconds limit) {
    auto client = console_->client();
    Clock::time_point start = Clock::now();
    webtest::Session session = webtest::login(*client);
    EXPECT_LT(Clock::now() - start, limit) << "the login waited";
    start = Clock::now();
    httplib::Result overview = client->Get("/api/overview", headers(session));
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->status, 200);
    EXPECT_LT(Clock::now() - start, limit) << "the overview waited";
  }

  qtest::TestDatabase db_;
  std::unique_ptr<webtest::ConsoleProcess> console_;
  int port_ = 0;
};

TEST_F(HostileClients, SlowAndIdleConnectionsStallNobodyAndAreEndedByTheHeadDeadline) {
  // 64 connections over 8 addresses: 16 idle, 48 sending a request line
  // and then a header line now and then.
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 64; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i % 8);
    slow.push_back(std::make_unique<Raw>(port_, source.c_str()));
    ASSERT_TRUE(slow.back()->connected());
    if (i % 4 != 0) slow.back()->send("GET /login.html HTTP/1.1\r\n" + host_line(port_));
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (i % 4 != 0) slow[i]->send("X-Slow-" + std::to_string(round) + ": 1\r\n");
    }
    expect_served_within(3000ms);
  }
  // None of them finished a request head within the deadline: each is closed
  // without an answer to a request it never completed.
  int closed = 0;
  for (auto& connection : slow) {
    std::string answer = connection->read_until_closed(20000ms);
    if (connection->closed()) ++closed;
    EXPECT_EQ(answer.find("200 OK"), std::string::npos);
  }
  EXPECT_EQ(closed, 64);
  expect_served_within(3000ms);
}

TEST_F(HostileClients, ConnectionsPerAddressAreBounded) {
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 48; ++i) held.push_back(std::make_unique<Raw>(port_, "127.0.0.20"));
  // The ones past the bound are closed at once; those within it stay open.
  int refused = 0;
  for (auto& connection : held) {
    connection->read_until_closed(100ms);
    if (connection->closed()) ++refused;
  }
  EXPECT_GE(refused, 48 - 32);
  EXPECT_LT(refused, 48);
  expect_served_within(3000ms);
}

TEST_F(HostileClients, OversizedHeadsAreRefused) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"many small headers", "GET /login.html HTTP/1.1\r\n" + host_line(port_), 431},
      {"a few huge headers", "GET /login.html HTTP/1.1\r\n" + host_line(port_), 431},
      {"a long URI", "GET /login.html?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host_line(port_), 414},
  };
  for (int i = 0; i < 200; ++i) cases[0].head += "X-Many-" + std::to_string(i) + ": 1\r\n";
  for (int i = 0; i < 6; ++i) cases[1].head += "X-Huge-" + std::to_string(i) + ": " + std::string(8000, 'h') + "\r\n";
  for (Case& c : cases) {
    Raw connection(port_);
    ASSERT_TRUE(connection.connected());
    connection.send(c.head + "\r\n");
    std::string answer = connection.read_until_closed(5000ms);
    EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    EXPECT_TRUE(connection.closed()) << c.what;
  }
}

TEST_F(HostileClients, AHeaderFloodIsCutOffWithin431) {
  // 8 KB header lines without end: the server answers and stops reading
  // (what went out is then what the sockets' buffers hold), where it once
  // read 800 MB.
  Raw connection(port_);
  ASSERT_TRUE(connection.connected());
  connection.send("GET /login.html HTTP/1.1\r\n" + host_line(port_));
  const std::string line = "X-Flood: " + std::string(8000, 'f') + "\r\n";
  size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    size_t n = connection.send(line, 1000ms);
    sent += n;
    if (n < line.size()) break;
  }
  EXPECT_LT(sent, 16u << 20);
  std::string answer = connection.read_until_closed(5000ms);
  int status = status_of(answer);
  EXPECT_TRUE(status == 431 || status == 414) << answer.substr(0, 200);
}

TEST_F(HostileClients, BodiesPastTheLimitAre413HoweverSent) {
  // Declared too long: refused before a byte of it is read.
  {
    Raw connection(port_);
    connection.send("POST /api/login HTTP/1.1\r\n" + host_line(port_) +
                    "Content-Type: application/json\r\nContent-Length: 300000000\r\n\r\n");
    std::string answer = connection.read_until_closed(5000ms);
    EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 200);
  }
  // Chunked: counted as it comes, refused past 1 MiB, and not read further.
  Raw connection(port_);
  connection.send("POST /api/login HTTP/1.1\r\n" + host_line(port_) +
                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%x\r\n", 65536);
  const std::string chunk = std::string(size_line) + std::string(65536, ' ') + "\r\n";
  size_t sent = 0;
  for (int i = 0; i < 4800; ++i) {  // 300 MB if it were all taken
    size_t n = connection.send(chunk, 1000ms);
    sent += n;
    if (n < chunk.size()) break;
  }
  EXPECT_LT(sent, 16u << 20) << "the server read on";
  std::string answer = connection.read_until_closed(5000ms);
  EXPECT_EQ(status_of(answer), 413) << answer.substr(0, 200);
}

TEST_F(HostileClients, RangesAreOneAtMost) {
  const std::string path = "/assets/dygraphs/dygraph.min.js";
  auto client = console_->client();
  httplib::Result whole = client->Get(path);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const size_t size = whole->body.size();
  ASSERT_GT(size, 1000u);

  httplib::Result part = client->Get(path, {{"Range", "bytes=10-109"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole->body.substr(10, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 10-109/" + std::to_string(size));

  std::string many = "bytes=0-";
  for (int i = 1; i < 2000; ++i) many += ",0-";
  for (const std::string& range : {many, std::string("bytes=0-1,3-4"), "bytes=" + std::to_string(size) + "-"}) {
    httplib::Result refused = client->Get(path, {{"Range", range}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 416) << range.substr(0, 40);
    EXPECT_LT(refused->body.size(), 1000u);
    EXPECT_EQ(refused->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
  }
}

TEST_F(HostileClients, ARefusedRequestsBodyIsNeverTakenForTheNextRequest) {
  const std::string smuggled = "GET /login.html HTTP/1.1\r\n" + host_line(port_) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"no session", "POST /api/settings/thresholds HTTP/1.1\r\nContent-Type: application/json\r\n", 401},
      {"not JSON", "POST /api/login HTTP/1.1\r\nContent-Type: text/plain\r\n", 415},
  };
  for (const Case& c : cases) {
    Raw connection(port_);
    connection.send(c.head + host_line(port_) + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
                    smuggled);
    std::string answers = connection.read_until_closed(5000ms);
    EXPECT_EQ(status_of(answers), c.status) << c.what;
    EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << c.what << ": a second answer";
    EXPECT_TRUE(connection.closed()) << c.what;
  }
}

TEST_F(HostileClients, ForeignHostNamesAreRefusedFirst) {
  struct Case {
    const char* request;
    const char* host;
    int status;
  } cases[] = {
      {"GET /metrics", "rebound.evil.example", 421},
      {"GET /metrics", "rebound.evil.example:8080", 421},
      {"GET /login.html", "localhost.evil.example", 421},
      {"GET /metrics", "127.0.0.1", 200},
      {"GET /metrics", "localhost", 200},
      // More than one Host header (RFC 9112 3.2): whichever one a check
      // would read, the request is malformed.
      {"GET /metrics", "127.0.0.1\r\nHost: rebound.evil.example", 400},
      {"GET /metrics", "rebound.evil.example\r\nHost: 127.0.0.1", 400},
      {"GET /metrics", "127.0.0.1\r\nHost: 127.0.0.1", 400},
  };
  for (const Case& c : cases) {
    Raw connection(port_);
    connection.send(std::string(c.request) + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    std::string answer = connection.read_until_closed(5000ms);
    EXPECT_EQ(status_of(answer), c.status) << c.request << " " << c.host;
    if (c.status != 200) {
      EXPECT_EQ(answer.find("quorvane_"), std::string::npos) << "no data for a foreign name";
    }
  }
  // A login from a foreign name is no guess: the brake does not even count it.
  Raw login(port_);
  const std::string body = json{{"user", webtest::kUser}, {"password", webtest::kPassword}}.dump();
  login.send("POST /api/login HTTP/1.1\r\nHost: rebound.evil.example\r\nContent-Type: application/json\r\n"
             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string answer = login.read_until_closed(5000ms);
  EXPECT_EQ(status_of(answer), 421);
  EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
}

TEST_F(HostileClients, StaticPathsAreJudgedAsTheFileTheyName) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/assets/../settings.html", 303},
      {"/assets/%2e%2e/settings.html", 303},
      {"/assets/%2E%2E%2Fsettings.html", 303},
      {"//settings.html", 303},
      {"/assets/./../index.html", 303},
      {"/assets/../login.html", 200},
      {"/assets/../../../etc/passwd", 400},
      {"/assets/login.js%00.html", 400},
  };
  for (const Case& c : cases) {
    Raw connection(port_);
    connection.send(std::string("GET ") + c.path + " HTTP/1.1\r\n" + host_line(port_) + "Connection: close\r\n\r\n");
    std::string answer = connection.read_until_closed(5000ms);
    EXPECT_EQ(status_of(answer), c.status) << c.path;
  }
  httplib::Result script = console_->client()->Get("/assets/login.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST_F(HostileClients, FortyLoginsAtOnceGetThreeChecked) {
  std::atomic<int> checked{0}, slowed{0}, other{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < 40; ++i) {
    attempts.emplace_back([&, i] {
      json credentials{{"user", webtest::kUser}, {"password", "wrong-" + std::to_string(i)}};
      // Past the connections one address may hold, a connection is refused:
      // it tries again, a bounded number of times.
      for (int attempt = 0; attempt < 50; ++attempt) {
        auto client = console_->client();
        httplib::Result result = client->Post("/api/login", credentials.dump(), "application/json");
        if (!result) {
          std::this_thread::sleep_for(100ms);
          continue;
        }
        if (result->status == 401) {
          ++checked;
        } else if (result->status == 429) {
          ++slowed;
        } else {
          ++other;
        }
        return;
      }
      ++other;
    });
  }
  for (std::thread& attempt : attempts) attempt.join();
  EXPECT_EQ(checked.load(), 3);
  EXPECT_EQ(slowed.load(), 37);
  EXPECT_EQ(other.load(), 0);
}

TEST_F(HostileClients, RequestsOfClientsThatLeftAreDropped) {
  // Requests that each cost a password hash, from clients that leave at
  // once: those still waiting for a worker when their client has gone are
  // never worked on, and the console answers the next client promptly.
  const std::string body = json{{"user", webtest::kUser}, {"password", webtest::kPassword}}.dump();
  const std::string request = "POST /api/login HTTP/1.1\r\n" + host_line(port_) +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<Raw>> leaving;
    for (int i = 0; i < 200; ++i) {
      std::string source = "127.0.1." + std::to_string(1 + i % 10);
      leaving.push_back(std::make_unique<Raw>(port_, source.c_str()));
      leaving.back()->send(request);
    }
    leaving.clear();  // all gone before most were served
  }
  expect_served_within(10000ms);
  EXPECT_TRUE(qtest::wait_until([&] { return console_->log().find("dropped") != std::string::npos; }, 5000ms))
      << console_->log();
}

}  // namespace
