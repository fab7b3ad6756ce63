#include "platform/fullpath.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

std::size_t full_path_name(const char* name, std::size_t size, char* buffer, char** file_part) {
  if (name == nullptr || *name == '\0') {
    errno = EINVAL;
    return 0;
  }

  std::string whole;
  if (name[0] != '/') {
    // getcwd wants a buffer; grow it until the directory fits.
    std::vector<char> cwd(256);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return 0;
      cwd.resize(cwd.size() * 2);
    }
    whole = cwd.data();
    whole += '/';
  }
  whole += name;

  // Fold the components by their text: "." goes, ".." takes the component
  // before it away (and stays at "/" at the top), empty ones go.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= whole.size()) {
    std::size_t end = whole.find('/', pos);
    if (end == std::string::npos) end = whole.size();
    std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }

  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  // A name that ends with a separator names a directory; keep the separator
  // so that the result has no file part, as the host call does.
  bool trailing = whole.back() == '/' || parts.empty();
  if (trailing) full += '/';
  assert(!full.empty() && full[0] == '/');

  if (full.size() + 1 > size) return full.size() + 1;
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  *file_part = trailing ? nullptr : buffer + full.rfind('/') + 1;
  return full.size();
}
