/*
 * Wraps a stdio FILE so that a failed open, read, write or close keeps the first errno seen in
 * error_, or EIO when errno stayed zero. Callers use is_open(), failed() and close() to tell
 * whether the file holds everything that was written.
 */
#include "setup/textfile.h"

#include <cerrno>

#ifndef _WIN32
#include <sys/stat.h>
#endif

TextFile::TextFile(const char* path, const char* mode) {
  // Cleared first so that fail() takes an errno set by this open, not a stale one, and falls back
  // to EIO otherwise.
  errno = 0;
  file_ = std::fopen(path, mode);
  if (file_ == nullptr) fail();
}

TextFile::~TextFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextFile::read_line(std::string* line) {
  line->clear();
  if (file_ == nullptr) return false;
  int c;
  while ((c = std::getc(file_)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  if (std::ferror(file_)) {
    fail();
    return false;
  }
  return !line->empty();
}

void TextFile::write(const std::string& text) {
  if (file_ == nullptr || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail();
}

bool TextFile::copy_mode_from(const char* path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  struct stat st;
  if (file_ == nullptr || stat(path, &st) != 0) return false;
  return fchmod(fileno(file_), st.st_mode & 07777) == 0;
#endif
}

bool TextFile::close() {
  if (file_ == nullptr) return false;
  errno = 0;
  // fclose flushes what stdio still buffers: a full disk shows up here.
  if (std::fclose(file_) != 0) fail();
  file_ = nullptr;
  return error_ == 0;
}
