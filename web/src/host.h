// Which names the console answers to. A browser sends the name it looked up
// in the Host header; a page of another site whose name was made to point at
// the console (DNS rebinding) sends that site's name, and is refused.
#ifndef QUORVANE_WEB_HOST_H_
#define QUORVANE_WEB_HOST_H_

#include <string>

#include "web/src/settings.h"

namespace qweb {

// True when the Host header (a name or address, optionally with ":port")
// names the address the client connected to, the listen address,
// "localhost", or one of the settings' allowed_hosts; names compare without
// regard to case and a final dot. A missing or malformed header is false.
bool host_allowed(const std::string& host_header, const std::string& local_address, const WebSettings& settings);

}  // namespace qweb

#endif  // QUORVANE_WEB_HOST_H_
