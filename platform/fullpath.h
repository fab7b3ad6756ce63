// The full path of a file name, as the configurator's host gives it.
//
// On Windows this is the host's own GetFullPathNameA. Elsewhere a stand-in
// with the same contract makes the name absolute against the current
// directory and folds "." and ".." components and repeated separators away
// by their text alone: symbolic links are not followed, because the caller
// wants the path the program was started by, not where its file really lies.
#ifndef QUORVANE_PLATFORM_FULLPATH_H_
#define QUORVANE_PLATFORM_FULLPATH_H_

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#endif

// Writes the full path of name into buffer, which holds size bytes, and sets
// *file_part to the start of its last component inside buffer, or to null
// when the full path ends with a separator.
// Returns the length of the full path without its terminating zero byte; or,
// when the path and its zero byte do not fit into size bytes, the size the
// buffer would need (buffer and *file_part are left alone then); or 0 when
// there is no full path (an empty name, an unknown current directory).
#ifdef _WIN32
inline std::size_t full_path_name(const char* name, std::size_t size, char* buffer,
                                  char** file_part) {
  return GetFullPathNameA(name, static_cast<DWORD>(size), buffer, file_part);
}
#else
std::size_t full_path_name(const char* name, std::size_t size, char* buffer, char** file_part);
#endif

#endif  // QUORVANE_PLATFORM_FULLPATH_H_
