/*
 * Serves HTTP and HTTPS on libmicrohttpd. The library's event loop calls on_uri and on_request,
 * whose first call runs on_head to parse the path, query and headers and refuse bad or oversized
 * heads, and whose later calls gather the body. A complete request is suspended and queued for
 * worker threads, which match the regex routes or the static directory, queue the answer and
 * resume the connection. A sweeper thread shuts down sockets whose head or body is overdue, from
 * the phases kept in tracked. stop ends workers and sweeper, answers jobs queued with 503, and
 * only then stops the library.
 */
#include "web/src/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qweb::http {

// A map ordered by this treats keys that differ only in case as the same key, so "host" and "Host"
// are found alike.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::get_header_value(const std::string& key) const {
  auto found = headers.find(key);
  return found == headers.end() ? "" : found->second;
}

std::string Request::get_param_value(const std::string& key) const {
  auto found = params.find(key);
  return found == params.end() ? "" : found->second;
}

// Erasing first makes this a replacement: with a map that can hold a key more than once, every
// earlier value under key is dropped before the new one goes in.
void Response::set_header(const std::string& key, const std::string& value) {
  headers.erase(key);
  headers.emplace(key, value);
}

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  set_header("Content-Type", content_type);
}

bool percent_decode(const std::string& text, bool plus_is_space, std::string* out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: for "%4" at the end, i + 2 equals the size and the text is
      // refused.
      if (i + 2 >= text.size()) return false;
      int high = hex(text[i + 1]), low = hex(text[i + 2]);
      if (high < 0 || low < 0) return false;
      // "%2F" gives 2 * 16 + 15 = 47, a slash; because normalized_path decodes before it splits,
      // such a slash separates steps like a literal one.
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// Splits the decoded path on slashes, drops empty and "." steps and lets ".." remove the step
// before it: "/a//b/./c/../" becomes "/a/b/", "/a/.." becomes "/", and "/.." is refused.
bool normalized_path(const std::string& raw_path, std::string* path) {
  std::string decoded;
  if (raw_path.empty() || raw_path[0] != '/' || !percent_decode(raw_path, false, &decoded)) return false;
  // A zero byte would end the name where the file system reads it, and the
  // type would be judged from what follows.
  if (decoded.find('\0') != std::string::npos) return false;
  std::vector<std::string> steps;
  size_t start = 1;
  bool ends_in_slash = false;
  while (start <= decoded.size()) {
    size_t slash = decoded.find('/', start);
    std::string step = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    ends_in_slash = slash != std::string::npos || step.empty();
    if (step == "..") {
      // A ".." above the root refuses the whole path rather than stopping at the root, so "/../x"
      // is an error and not "/x".
      if (steps.empty()) return false;
      steps.pop_back();
      ends_in_slash = true;
    } else if (step == ".") {
      ends_in_slash = true;
    } else if (!step.empty()) {
      ends_in_slash = slash != std::string::npos;
      steps.push_back(std::move(step));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  path->assign("/");
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i) path->push_back('/');
    path->append(steps[i]);
  }
  // The root stays "/" with no second slash; any other path that ended in a slash, "." or ".."
  // keeps a final slash, which serve_file turns into index.html.
  if (!steps.empty() && ends_in_slash) path->push_back('/');
  return true;
}

// Parts between ampersands split at their first "="; a part with no "=" gets an empty value, empty
// parts as in "a=1&&b=2" are skipped, and pairs added before a malformed part stay in params when
// false is returned.
bool parse_query(const std::string& query, Params* params) {
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      size_t equals = part.find('=');
      std::string key, value;
      if (!percent_decode(part.substr(0, equals), true, &key)) return false;
      if (equals != std::string::npos && !percent_decode(part.substr(equals + 1), true, &value)) return false;
      params->emplace(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return true;
}

RangeResult parse_range(const std::string& header, long long size, long long* offset, long long* length) {
  // RFC 9110 section 14.2: a Range the server does not understand is
  // ignored and the whole representation sent.
  std::string ranges;
  for (char c : header) {
    if (c != ' ' && c != '\t') ranges.push_back(c);
  }
  if (ranges.rfind("bytes=", 0) != 0) return RangeResult::kWhole;
  ranges.erase(0, 6);
  // Only one range is served; a list such as "0-1,5-6" answers 416 rather than being cut to its
  // first range.
  if (ranges.find(',') != std::string::npos) return RangeResult::kUnsatisfiable;
  size_t dash = ranges.find('-');
  if (dash == std::string::npos) return RangeResult::kWhole;
  auto number = [](const std::string& text, long long* value) {
    // Eighteen digits keep v * 10 + 9 below the largest long long, so no value can overflow; a
    // longer number makes the Range ignored.
    if (text.empty() || text.size() > 18) return false;
    long long v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
  };
  std::string first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  long long from = 0, to = 0;
  if (first.empty()) {
    // A suffix: the last `to` bytes.
    if (!number(last, &to)) return RangeResult::kWhole;
    // "-0" asks for nothing and an empty file has no last bytes, so both answer 416.
    if (to == 0 || size == 0) return RangeResult::kUnsatisfiable;
    // For size 1000, "-300" gives from 700 and to 999, length 300; "-5000" starts at 0 and covers
    // the whole file.
    from = to >= size ? 0 : size - to;
    to = size - 1;
  } else {
    if (!number(first, &from)) return RangeResult::kWhole;
    if (last.empty()) {
      to = size - 1;
    } else if (!number(last, &to) || to < from) {
      return RangeResult::kWhole;
    }
    // For size 1000, "500-2000" is cut to 500-999 with length 500, while "1000-" starts past the
    // end and answers 416; offset and length are written only for kPartial.
    if (from >= size) return RangeResult::kUnsatisfiable;
    if (to >= size) to = size - 1;
  }
  *offset = from;
  *length = to - from + 1;
  return RangeResult::kPartial;
}

// Reads the extension after the last dot of the last path step, lower-cased, so "a.b/README" has
// none and "App.JS" is "js"; extra entries win over the built-in table, and an extra key written
// with capitals never matches.
std::string mime_type_of(const std::string& name, const std::map<std::string, std::string>& extra) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html"}, {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},      {"ico", "image/x-icon"},
      {"txt", "text/plain"},   {"woff2", "font/woff2"},  {"map", "application/json"}};
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = base.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto found = extra.find(extension); found != extra.end()) return found->second;
  if (auto found = kTypes.find(extension); found != kTypes.end()) return found->second;
  return "application/octet-stream";
}

namespace {

using Clock = std::chrono::steady_clock;

// One registered route: pattern_text is kept for routes(), pattern is the compiled form matched
// against the whole normalized path.
struct Route {
  std::string method;
  std::string pattern_text;
  std::regex pattern;
  Handler handler;
};

// One request from its first line to its answer; *req_cls of the library.
struct Exchange {
  Request request;
  Response response;
  MHD_Connection* connection = nullptr;
  bool head_seen = false;
  bool queued = false;  // answered
};

// What the deadline sweep knows of one connection.
enum class Phase { kHead, kBody, kWorking };
struct Tracked {
  int fd = -1;
  Phase phase = Phase::kHead;
  Clock::time_point since;
};

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // An IPv4 client of a dual-stack socket reads as its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

// Whether the peer of a connection waiting for its answer has gone: a
// closed or reset socket reads as end of file or an error without waiting.
bool peer_gone(int fd) {
  char byte;
  // MSG_PEEK leaves any byte for the library to read, and MSG_DONTWAIT makes an open, idle socket
  // fail with EAGAIN rather than block; a pending byte means the peer is still there.
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace

struct Server::Impl {
  std::vector<Route> routes;
  Gate gate;
  Handler error_handler;
  Headers default_headers;
  std::string static_dir;
  std::map<std::string, std::string> mime_types;
  Limits limits;
  TlsFiles tls;
  MHD_Daemon* daemon = nullptr;

  // Routes run on these workers, never on the library's event loop, so that
  // a slow route delays no other connection's reading or writing.
  std::mutex jobs_mutex;
  std::condition_variable jobs_ready;
  std::deque<Exchange*> jobs;
  bool stopping = false;
  std::vector<std::thread> workers;

  // Requests whose clients left before a worker took them; the sweep
  // reports them as one line now and then.
  std::atomic<long> dropped_requests{0};

  std::mutex tracked_mutex;
  // One entry per open connection, added and erased by on_connection; the phase and its start time
  // drive the sweep.
  std::unordered_map<MHD_Connection*, Tracked> tracked;
  std::condition_variable sweep_wake;
  std::thread sweeper;

  // The library's messages, at most kLogBurst a minute: a flood of refused
  // connections must not flood the log, but leaves a count.
  static constexpr int kLogBurst = 20;
  std::mutex log_mutex;
  // Start of the current minute-long window: 25 messages within one window print 20, and the next
  // message after the window first prints a count of 5.
  Clock::time_point log_window;
  int logged_in_window = 0;
  long suppressed = 0;

  // Restarts the clock for the new phase, so each phase gets its full deadline; a connection with
  // no entry, already closed, is ignored.
  void set_phase(MHD_Connection* connection, Phase phase) {
    std::lock_guard<std::mutex> lock(tracked_mutex);
    auto found = tracked.find(connection);
    if (found == tracked.end()) return;
    found->second.phase = phase;
    found->second.since = Clock::now();
  }

  // Ends connections whose head or body is late. The library keeps the
  // socket open until its CLOSED notice, which takes tracked_mutex, so an fd
  // found here is still the connection's own.
  void sweep_loop() {
    std::unique_lock<std::mutex> lock(tracked_mutex);
    while (!stopping) {
      // Deadlines are thus checked about every half second, and a stop's notify ends the wait
      // early; the wait releases tracked_mutex meanwhile.
      sweep_wake.wait_for(lock, std::chrono::milliseconds(500));
      if (long count = dropped_requests.exchange(0)) {
        std::fprintf(stderr, "quorvaneweb: http: %ld requests dropped: their clients had gone before a worker took them\n",
                     count);
      }
      Clock::time_point now = Clock::now();
      for (auto& [connection, state] : tracked) {
        std::chrono::seconds deadline = state.phase == Phase::kHead   ? limits.head_deadline
                                        : state.phase == Phase::kBody ? limits.body_deadline
                                                                      : std::chrono::seconds::max();
        if (state.phase != Phase::kWorking && now - state.since > deadline && state.fd >= 0) {
          // shutdown, not close, ends the exchange: the descriptor stays the library's to close,
          // and its reads and writes then fail.
          shutdown(state.fd, SHUT_RDWR);
          state.fd = -1;  // once
        }
      }
    }
  }

  void log_line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    log(format, arguments);
    va_end(arguments);
  }

  // Messages beyond the burst are counted, not printed; the count appears only when a later
  // message arrives after the window ends. Each line is cut to 511 characters of text and always
  // ends in a newline.
  void log(const char* format, va_list arguments) {
    std::lock_guard<std::mutex> lock(log_mutex);
    Clock::time_point now = Clock::now();
    if (now - log_window > std::chrono::minutes(1)) {
      if (suppressed > 0) std::fprintf(stderr, "quorvaneweb: http: %ld more messages left out\n", suppressed);
      log_window = now;
      logged_in_window = 0;
      suppressed = 0;
    }
    if (logged_in_window >= kLogBurst) {
      ++suppressed;
      return;
    }
    ++logged_in_window;
    std::string line = "quorvaneweb: http: ";
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    line += text;
    if (line.back() != '\n') line += '\n';
    std::fputs(line.c_str(), stderr);
  }

  // --- answering

  MHD_Response* build(Exchange& exchange) {
    // Turns the finished Response into a library response: error_handler runs once for any status
    // of 400 or more, a file_path is sent from an open descriptor, and otherwise the body is
    // copied, so the Exchange may go before the bytes are sent.
    Response& response = exchange.response;
    if (response.status >= 400 && error_handler) error_handler(exchange.request, response);
    MHD_Response* built = nullptr;
    if (!response.file_path.empty()) {
      int fd = open(response.file_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        // The library closes fd with the response.
        built = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(response.file_length), fd,
                                                         static_cast<uint64_t>(response.file_offset));
        if (built == nullptr) close(fd);
      }
      // A file that cannot be opened, or whose response cannot be made, becomes an empty 404;
      // error_handler has already run and does not see it.
      if (built == nullptr) {
        response.status = 404;
        response.body.clear();
      }
    }
    if (built == nullptr) {
      built = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (built == nullptr) return nullptr;
    for (const auto& [key, value] : default_headers) {
      if (!response.headers.count(key)) MHD_add_response_header(built, key.c_str(), value.c_str());
    }
    for (const auto& [key, value] : response.headers) {
      // The library counts the length itself.
      if (strcasecmp(key.c_str(), "Content-Length") == 0) continue;
      if (MHD_add_response_header(built, key.c_str(), value.c_str()) != MHD_YES) {
        std::fprintf(stderr, "quorvaneweb: http: header %s refused by the server library\n", key.c_str());
      }
    }
    return built;
  }

  MHD_Result queue(Exchange& exchange) {
    exchange.queued = true;
    MHD_Response* built = build(exchange);
    // MHD_NO here reaches the library from refuse or the gate in on_head, which then closes the
    // connection; from run it is only logged.
    if (built == nullptr) return MHD_NO;
    MHD_Result queued = MHD_queue_response(exchange.connection, static_cast<unsigned>(exchange.response.status),
                                           built);
    MHD_destroy_response(built);
    return queued;
  }

  // A refusal from the event loop, before the body is read: the connection
  // closes after it, so an unread body is never parsed as a request.
  MHD_Result refuse(Exchange& exchange, int status, const std::string& message) {
    exchange.response.status = status;
    if (exchange.response.body.empty() && !message.empty()) {
      exchange.response.set_content(message + "\n", "text/plain; charset=utf-8");
    }
    exchange.response.set_header("Connection", "close");
    return queue(exchange);
  }

  // Hands the exchange to a worker; the connection waits, suspended, and
  // costs the event loop nothing meanwhile.
  void dispatch(Exchange& exchange) {
    // kWorking first, so the sweep cannot cut the connection while a worker runs; suspending
    // before the push means a worker only ever resumes a connection already suspended.
    set_phase(exchange.connection, Phase::kWorking);
    MHD_suspend_connection(exchange.connection);
    {
      std::lock_guard<std::mutex> lock(jobs_mutex);
      jobs.push_back(&exchange);
    }
    jobs_ready.notify_one();
  }

  // Runs on a worker or, at the stop, on the stopping thread.
  void run(Exchange& exchange, bool dropped) {
    // A peer that closed while the request waited in the queue is found by peeking its socket
    // before any route runs.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    bool gone = info != nullptr && peer_gone(info->connect_fd);
    if (dropped || gone) {
      // Nobody waits for this answer (or the server stops): no work is
      // done for it; the connection only closes.
      if (gone) ++dropped_requests;
      exchange.response = Response{};
      exchange.response.status = 503;
      exchange.response.set_header("Connection", "close");
    } else {
      route(exchange);
    }
    // The connection is resumed even when queueing failed, so that the library can finish or close
    // it.
    if (queue(exchange) != MHD_YES) std::fprintf(stderr, "quorvaneweb: http: an answer could not be queued\n");
    MHD_resume_connection(exchange.connection);
  }

  void worker_loop() {
    for (;;) {
      Exchange* exchange = nullptr;
      {
        std::unique_lock<std::mutex> lock(jobs_mutex);
        // On stop a worker returns without taking the jobs left; stop answers those itself.
        jobs_ready.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        exchange = jobs.front();
        jobs.pop_front();
      }
      run(*exchange, false);
    }
  }

  void route(Exchange& exchange) {
    Request& request = exchange.request;
    Response& response = exchange.response;
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    // Routes are tried in registration order, and the first whose method matches and whose regex
    // matches the whole path wins; a path matched only under another method falls through to files
    // or 404, never 405.
    for (const Route& candidate : routes) {
      if (candidate.method != method) continue;
      std::smatch match;
      if (!std::regex_match(request.path, match, candidate.pattern)) continue;
      request.matches.assign(match.begin(), match.end());
      try {
        candidate.handler(request, response);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvaneweb: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(),
                     error.what());
        response = Response{};
        response.status = 500;
      }
      return;
    }
    if (method == "GET" && !static_dir.empty()) {
      serve_file(request, response);
      return;
    }
    response.status = 404;
  }

  void serve_file(const Request& request, Response& response) {
    // request.path is normalized, with no "." or ".." steps, so the join has none either; "/docs/"
    // becomes static_dir + "/docs/index.html".
    std::string path = static_dir + request.path;
    if (path.back() == '/') path += "index.html";
    struct stat file;
    // Directories, devices and missing names all answer 404; a directory named without its final
    // slash is not redirected.
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
      response.status = 404;
      return;
    }
    long long offset = 0, length = file.st_size;
    if (request.has_header("Range")) {
      // For a 1000-byte file and "bytes=500-", offset is 500 and length 500, and Content-Range
      // reads "bytes 500-999/1000".
      switch (parse_range(request.get_header_value("Range"), file.st_size, &offset, &length)) {
        case RangeResult::kWhole:
          offset = 0;
          length = file.st_size;
          break;
        case RangeResult::kPartial:
          response.status = 206;
          response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                   std::to_string(offset + length - 1) + "/" +
                                                   std::to_string(file.st_size));
          break;
        case RangeResult::kUnsatisfiable:
          response.status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(file.st_size));
          // A 416 carries no file: the return skips file_path, so only the Content-Range header
          // and any error_handler body go out.
          return;
      }
    }
    response.set_header("Content-Type", mime_type_of(path, mime_types));
    response.set_header("Accept-Ranges", "bytes");
    response.file_path = path;
    response.file_offset = offset;
    response.file_length = length;
  }

  // --- the library's callbacks

  static void* on_uri(void* self, const char* uri, MHD_Connection* connection) {
    (void)self;
    // Runs first, when the library has the request line; the exchange it returns becomes the
    // request's req_cls, which on_request reads.
    auto* exchange = new Exchange;
    exchange->connection = connection;
    exchange->request.target = uri ? uri : "";
    return exchange;
  }

  static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method,
                               const char* version, const char* upload_data, size_t* upload_data_size,
                               void** req_cls) {
    (void)version;
    Impl& impl = *static_cast<Impl*>(self);
    auto* exchange = static_cast<Exchange*>(*req_cls);
    if (exchange == nullptr) {
      exchange = static_cast<Exchange*>(on_uri(self, url, connection));
      *req_cls = exchange;
    }
    if (!exchange->head_seen) {
      exchange->head_seen = true;
      exchange->request.method = method;
      return impl.on_head(*exchange);
    }
    if (*upload_data_size > 0) {
      size_t size = *upload_data_size;
      // With a 1 MiB limit and 1,000,000 bytes held, a 100,000-byte chunk makes 1,100,000, past
      // the limit, and ends the exchange.
      if (exchange->request.body.size() + size > impl.limits.max_body_bytes) {
        // A chunked body shows its length only here, where the library
        // takes no answer: the 413 goes straight out and the connection
        // ends, so that the rest of the body is never read.
        impl.answer_directly(*exchange, 413, "the request body is too large");
        return MHD_NO;
      }
      exchange->request.body.append(upload_data, size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    // Called again for a request already answered: end the connection
    // rather than answer twice.
    if (exchange->queued) return MHD_NO;
    impl.dispatch(*exchange);
    return MHD_YES;
  }

  // Writes a whole small answer past the library on a connection it is
  // about to close; best effort (a client that does not read misses it).
  void answer_directly(Exchange& exchange, int status, const std::string& message) {
    exchange.queued = true;
    // Only 413 is sent from here, so only it has a reason phrase of its own.
    const char* reason = status == 413 ? "Content Too Large" : "Error";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                       "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(message.size() + 1) + "\r\n\r\n" + message + "\n";
    if (const MHD_ConnectionInfo* tls = MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        tls != nullptr && tls->tls_session != nullptr) {
      // On a TLS connection the bytes must go through the session, since raw socket bytes would
      // break the record stream; the results are not checked.
      gnutls_record_send(static_cast<gnutls_session_t>(tls->tls_session), text.data(), text.size());
    } else if (const MHD_ConnectionInfo* socket =
                   MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      (void)!::send(socket->connect_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    log_line("%s %s from %s refused: body past %zu bytes", exchange.request.method.c_str(),
             exchange.request.path.c_str(), exchange.request.remote_addr.c_str(), limits.max_body_bytes);
  }

  MHD_Result on_head(Exchange& exchange) {
    // The head has arrived: from here the body deadline runs.
    set_phase(exchange.connection, Phase::kBody);
    Request& request = exchange.request;
    MHD_Connection* connection = exchange.connection;
    // An estimate of the head as sent: 12 covers the two spaces, "HTTP/1.1" and CRLF of the
    // request line, and each header adds 4 for ": " and CRLF, so "Host: a" counts 4 + 1 + 4 = 9.
    size_t head_bytes = request.method.size() + request.target.size() + 12;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value, size_t value_size) {
          auto* target = static_cast<Request*>(cls);
          target->headers.emplace(std::string(key, key_size),
                                  value ? std::string(value, value_size) : std::string());
          return MHD_YES;
        },
        &request);
    for (const auto& [key, value] : request.headers) head_bytes += key.size() + value.size() + 4;
    const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (client) request.remote_addr = address_text(client->client_addr);
    const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (socket) {
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      if (getsockname(socket->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        request.local_addr = address_text(reinterpret_cast<sockaddr*>(&local));
      }
    }
    // Checks run in this order, so a head that breaks several rules gets the first status: 431,
    // 414, 400 for Host, path and query, 413, then the gate.
    if (request.headers.size() > Limits::kMaxHeaders || head_bytes > Limits::kMaxHeadBytes) {
      return refuse(exchange, 431, "too many or too large request headers");
    }
    if (request.target.size() > Limits::kMaxTargetBytes) return refuse(exchange, 414, "the URI is too long");
    // RFC 9112 3.2: a request with more than one Host header is answered
    // 400, so that no check reads one of them and a later step the other.
    if (request.headers.count("Host") > 1) return refuse(exchange, 400, "more than one Host header");
    size_t question = request.target.find('?');
    std::string raw_path = request.target.substr(0, question);
    if (!normalized_path(raw_path, &request.path)) return refuse(exchange, 400, "malformed path");
    if (question != std::string::npos && !parse_query(request.target.substr(question + 1), &request.params)) {
      return refuse(exchange, 400, "malformed query");
    }
    if (request.has_header("Content-Length")) {
      const std::string text = request.get_header_value("Content-Length");
      char* end = nullptr;
      errno = 0;
      unsigned long long length = std::strtoull(text.c_str(), &end, 10);
      // strtoull takes leading spaces and a minus sign, which wraps to a huge value; text it
      // cannot read, such as "" or "12x", and any value over the limit all answer 413.
      if (errno != 0 || end == text.c_str() || *end != '\0' || length > limits.max_body_bytes) {
        return refuse(exchange, 413, "the request body is too large");
      }
    }
    // A gate that returns true has written its own answer into the response; the connection then
    // closes after it.
    if (gate && gate(request, exchange.response)) {
      exchange.response.set_header("Connection", "close");
      return queue(exchange);
    }
    return MHD_YES;
  }

  static void on_completed(void* self, MHD_Connection* connection, void** req_cls, MHD_RequestTerminationCode) {
    // Called for every end of a request, answered or not; the exchange made in on_uri is freed
    // here.
    auto* exchange = static_cast<Exchange*>(*req_cls);
    delete exchange;
    *req_cls = nullptr;
    // Kept alive: the next request's head is due within the head deadline.
    static_cast<Impl*>(self)->set_phase(connection, Phase::kHead);
  }

  static void on_connection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    Impl& impl = *static_cast<Impl*>(self);
    std::lock_guard<std::mutex> lock(impl.tracked_mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      impl.tracked[connection] = Tracked{socket ? socket->connect_fd : -1, Phase::kHead, Clock::now()};
    } else {
      // Any other code is the close; its erase waits for a running sweep to finish with the entry.
      impl.tracked.erase(connection);
    }
  }

  static void on_log(void* self, const char* format, va_list arguments) {
    static_cast<Impl*>(self)->log(format, arguments);
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { stop(); }

void Server::Get(const std::string& pattern, Handler handler) {
  // std::regex throws std::regex_error for an invalid pattern, so a bad route fails at
  // registration.
  impl_->routes.push_back(Route{"GET", pattern, std::regex(pattern), std::move(handler)});
}
void Server::Post(const std::string& pattern, Handler handler) {
  impl_->routes.push_back(Route{"POST", pattern, std::regex(pattern), std::move(handler)});
}
void Server::Put(const std::string& pattern, Handler handler) {
  impl_->routes.push_back(Route{"PUT", pattern, std::regex(pattern), std::move(handler)});
}
void Server::Delete(const std::string& pattern, Handler handler) {
  impl_->routes.push_back(Route{"DELETE", pattern, std::regex(pattern), std::move(handler)});
}
std::vector<Server::RouteName> Server::routes() const {
  std::vector<RouteName> names;
  for (const Route& route : impl_->routes) names.push_back(RouteName{route.method, route.pattern_text});
  return names;
}
void Server::set_gate(Gate gate) { impl_->gate = std::move(gate); }
void Server::set_error_handler(Handler handler) { impl_->error_handler = std::move(handler); }
void Server::set_default_headers(Headers headers) { impl_->default_headers = std::move(headers); }
void Server::set_static_dir(const std::string& dir) { impl_->static_dir = dir; }
void Server::set_mime_type(const std::string& extension, const std::string& type) {
  impl_->mime_types[extension] = type;
}
// Returned by reference: connection counts, the idle timeout and the worker count are read only by
// start, while the body limit and the deadlines are read on each request or sweep.
Limits& Server::limits() { return impl_->limits; }

// Mozilla's "intermediate" profile: TLS 1.2 and 1.3, forward-secret key
// exchange and AEAD ciphers only (no CBC, no SHA-1 MACs, no RSA key
// exchange).
constexpr const char kTlsPriorities[] =
    "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+ECDHE-ECDSA:+ECDHE-RSA:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AEAD:+SIGN-ALL:+GROUP-ALL:+COMP-NULL:+CTYPE-X509";

bool Server::start(const std::string& address, int port, const TlsFiles* tls, std::string* error) {
  Impl& impl = *impl_;
  sockaddr_storage bind_address{};
  unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&bind_address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&bind_address);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    // "::" takes IPv4 clients too, as the listening socket of the system does by default.
    flags |= MHD_USE_DUAL_STACK;
  } else {
    *error = "\"" + address + "\" is no numeric IPv4 or IPv6 address";
    return false;
  }
  if (tls) {
    flags |= MHD_USE_TLS;
    // The library gets pointers into impl.tls, which lasts until stop; stop then zeroes the key.
    impl.tls = *tls;
  }
  impl.stopping = false;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_SOCK_ADDR, 0, &bind_address},
      // The whole request head must fit in the connection's memory, twice
      // the head bound so that the library's own 431 and 414 come after ours.
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(2 * Limits::kMaxHeadBytes), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(impl.limits.max_connections), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(impl.limits.max_connections_per_address),
       nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(impl.limits.idle_timeout_seconds), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::on_uri), &impl},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::on_completed), &impl},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::on_connection), &impl},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(impl.tls.cert_pem.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(impl.tls.key_pem.c_str())});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  errno = 0;
  // The logger goes first, so that no message takes the library's own.
  impl.daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &Impl::on_request, &impl,
                                 MHD_OPTION_EXTERNAL_LOGGER, &Impl::on_log, &impl, MHD_OPTION_ARRAY, options.data(),
                                 MHD_OPTION_END);
  if (impl.daemon == nullptr) {
    int cause = errno;
    *error = cause ? std::strerror(cause) : "the server library refused its settings";
    if (tls) *error += " (or the TLS certificate and key are not usable)";
    return false;
  }
  for (unsigned i = 0; i < std::max(1u, impl.limits.workers); ++i) {
    impl.workers.emplace_back([&impl] { impl.worker_loop(); });
  }
  impl.sweeper = std::thread([&impl] { impl.sweep_loop(); });
  return true;
}

int Server::port() const {
  // 0 when not running or when the library gives no port; after binding port 0 this reads the port
  // the system chose.
  if (impl_->daemon == nullptr) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : 0;
}

void Server::stop() {
  Impl& impl = *impl_;
  if (impl.daemon == nullptr) return;
  // Quiescing stops new connections while the open ones keep running, so queued jobs can still be
  // answered.
  MHD_quiesce_daemon(impl.daemon);
  {
    // Both mutexes are held so that neither a worker nor the sweeper can test stopping and then
    // miss the notify before it waits.
    std::scoped_lock lock(impl.jobs_mutex, impl.tracked_mutex);
    impl.stopping = true;
  }
  impl.jobs_ready.notify_all();
  impl.sweep_wake.notify_all();
  for (std::thread& worker : impl.workers) worker.join();
  impl.workers.clear();
  impl.sweeper.join();
  // Suspended connections must be resumed before the library stops.
  for (Exchange* waiting : impl.jobs) impl.run(*waiting, true);
  impl.jobs.clear();
  MHD_stop_daemon(impl.daemon);
  impl.daemon = nullptr;
  std::fill(impl.tls.key_pem.begin(), impl.tls.key_pem.end(), '\0');
}

}  // namespace qweb::http
