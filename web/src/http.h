// The console's HTTP front: requests and answers as the routes see them,
// and a server that bounds everything a client can make it do before any
// route runs.
//
// The server is libmicrohttpd's. The cpp-httplib that Debian 12 ships is a
// compiled library whose limits are fixed at its build: it reads headers
// without a bound on their number or total size, takes chunked bodies past
// its payload limit, answers any number of overlapping ranges, and keeps one
// pool thread per connection for as long as the client dribbles bytes, with
// no deadline per request and no way to tell the pool which address a
// connection comes from. libmicrohttpd is made for such networks: it reads
// every connection from one event loop within a fixed memory pool (so a
// request head has a bounded size), and limits connections in all and per
// address. What it lacks (a deadline per request head and body, routes,
// static files, work done apart from the event loop) is built here.
//
// A request passes, in order: the head within kMaxHeadBytes (431 or 414
// from the library), at most kMaxHeaders headers (431), a target of at most
// kMaxTargetBytes (414) without a zero byte or a step above the root (400),
// the gate (which sees the head only), a body within the body limit however
// it is sent (413), then its route on a worker thread. Requests refused
// before their body is read close the connection, so that an unread body is
// never taken for the next request.
#ifndef QUORVANE_WEB_HTTP_H_
#define QUORVANE_WEB_HTTP_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace qweb::http {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoded
  // The decoded path with "." and ".." steps resolved and repeated slashes
  // merged, so that one resource has one spelling for the gate and routes.
  std::string path;
  Params params;  // the decoded query
  Headers headers;
  std::string body;
  std::string remote_addr;
  std::string local_addr;  // the address the client connected to
  std::vector<std::string> matches;  // the route pattern's whole match and groups

  bool has_header(const std::string& key) const { return headers.count(key) > 0; }
  // The first value of the header, or "".
  std::string get_header_value(const std::string& key) const;
  bool has_param(const std::string& key) const { return params.count(key) > 0; }
  std::string get_param_value(const std::string& key) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Read from this file instead of body when set (static files).
  std::string file_path;
  long long file_offset = 0, file_length = 0;

  void set_header(const std::string& key, const std::string& value);
  void set_content(std::string content, const std::string& content_type);
};

using Handler = std::function<void(const Request&, Response&)>;
// Sees a request's head before its body is read; true when it has answered.
using Gate = std::function<bool(const Request&, Response&)>;

struct Limits {
  static constexpr size_t kMaxHeadBytes = 32 * 1024;
  static constexpr size_t kMaxHeaders = 100;
  static constexpr size_t kMaxTargetBytes = 8 * 1024;
  size_t max_body_bytes = 1 << 20;
  // From the connection's start (or the end of its previous answer) to the
  // request's last header: covers the TLS handshake and a slow head.
  std::chrono::seconds head_deadline{10};
  // From the head to the body's last byte.
  std::chrono::seconds body_deadline{30};
  // No byte in either direction for this long ends a connection.
  unsigned idle_timeout_seconds = 30;
  unsigned max_connections = 512;
  unsigned max_connections_per_address = 32;
  unsigned workers = 8;
};

struct TlsFiles {
  std::string cert_pem;  // the certificate chain
  std::string key_pem;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes match the whole decoded path; a GET route answers HEAD too.
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Put(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, Handler handler);

  // The routes as registered: method and pattern, in order.
  struct RouteName {
    std::string method;
    std::string pattern;
  };
  std::vector<RouteName> routes() const;

  void set_gate(Gate gate);
  // Called for every answer of status 400 or above before it is sent.
  void set_error_handler(Handler handler);
  void set_default_headers(Headers headers);
  // Files under dir answer GET and HEAD for paths no route takes; a path
  // ending in '/' names its index.html.
  void set_static_dir(const std::string& dir);
  void set_mime_type(const std::string& extension, const std::string& type);
  Limits& limits();

  // Listens on the numeric address and port (TLS when tls is given) and
  // serves from threads of its own. Returns false with *error set.
  bool start(const std::string& address, int port, const TlsFiles* tls, std::string* error);
  // The port actually bound (for port 0).
  int port() const;
  // Refuses new connections, finishes the routes running, drops the waiting
  // ones and closes every connection.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// RFC 3986 percent-decoding; false for a malformed escape. plus_is_space
// for query parts.
bool percent_decode(const std::string& text, bool plus_is_space, std::string* out);

// The target's path decoded and resolved as Request::path; false when it
// is no absolute path, holds a zero byte or steps above the root.
bool normalized_path(const std::string& raw_path, std::string* path);

// The query's "a=b&c=d" pairs decoded; false for a malformed escape.
bool parse_query(const std::string& query, Params* params);

// One range of a file of `size` bytes from a Range header value. Multiple
// ranges are refused: a client can ask a small file many times over with
// them, and the pages never use them.
enum class RangeResult { kWhole, kPartial, kUnsatisfiable };
RangeResult parse_range(const std::string& header, long long size, long long* offset, long long* length);

// The MIME type for a file name from its last extension (the whole name is
// the decoded one); application/octet-stream when unknown.
std::string mime_type_of(const std::string& name, const std::map<std::string, std::string>& extra);

}  // namespace qweb::http

#endif  // QUORVANE_WEB_HTTP_H_
