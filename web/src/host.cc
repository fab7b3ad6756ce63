/*
 * Decides from a Host header whether a request names this console. host_part strips IPv6 brackets,
 * a digits-only port of up to five characters and one final dot, and host_allowed compares what is
 * left, ignoring case, with localhost, the connected address, a non-wildcard listen address and
 * the allowed names.
 */
#include "web/src/host.h"

#include <strings.h>

#include <cctype>

namespace qweb {

namespace {

// The host of "name", "name:port", "1.2.3.4:port" or "[v6]:port"; empty when
// it is none of these.
std::string host_part(const std::string& header) {
  std::string host;
  std::string port;
  if (!header.empty() && header[0] == '[') {
    size_t close = header.find(']');
    if (close == std::string::npos) return "";
    host = header.substr(1, close - 1);
    std::string rest = header.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "";
      port = rest.substr(1);
    }
  } else {
    // Without brackets the first colon splits, so an unbracketed IPv6 address such as "::1" leaves
    // the port ":1" and is refused.
    size_t colon = header.find(':');
    host = header.substr(0, colon);
    if (colon != std::string::npos) port = header.substr(colon + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  }
  if (port.size() > 5) return "";
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool same_name(const std::string& a, const std::string& b) {
  // An empty second name never matches, since its size differs from that of a non-empty host.
  return !a.empty() && a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool host_allowed(const std::string& host_header, const std::string& local_address, const WebSettings& settings) {
  std::string host = host_part(host_header);
  if (host.empty()) return false;
  if (same_name(host, "localhost") || same_name(host, local_address)) return true;
  // A wildcard listen address is no name a client can use.
  if (settings.listen != "0.0.0.0" && settings.listen != "::" && same_name(host, settings.listen)) return true;
  for (const std::string& name : settings.allowed_hosts) {
    if (same_name(host, name)) return true;
  }
  return false;
}

}  // namespace qweb
