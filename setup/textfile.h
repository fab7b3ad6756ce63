// Plain text files as the configurator edits them: read line by line
// whatever the length of a line, copied byte for byte, and with read and
// write errors told apart from the end of a file.
#ifndef QUORVANE_SETUP_TEXTFILE_H_
#define QUORVANE_SETUP_TEXTFILE_H_

#include <cerrno>
#include <cstdio>
#include <string>

class TextFile {
 public:
  // Opens path with a stdio mode: "r" to read, "w" to create or truncate,
  // "wx" to create a file that must not exist yet.
  // Whether that worked is is_open(); error() then tells why not.
  TextFile(const char* path, const char* mode);
  // Closes the file if it is still open, without looking at the outcome.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Reads the next line into *line, with its line feed if it has one (the
  // last line of a file may lack it). Returns false at the end of the file
  // and after a read error; failed() tells the two apart.
  bool read_line(std::string* line);

  // Writes text whole. A failure is kept and reported by failed() and close().
  void write(const std::string& text);

  // Gives the file the access mode of the file at path, so that a file that
  // is written anew in place of another keeps the permissions of the one it
  // replaces rather than those of the current file-creation mask. Returns
  // false if the mode could not be read or set. A no-op on Windows, where a
  // new file takes the access rights of its directory.
  bool copy_mode_from(const char* path);

  // Whether a read or write has failed so far.
  bool failed() const { return error_ != 0; }

  // Closes the file. Returns false if a write or the close failed, that is
  // if the file does not hold everything that was written to it.
  bool close();

  // The errno value of the first failure, for messages.
  int error() const { return error_; }

 private:
  void fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::FILE* file_;
  int error_ = 0;
};

#endif  // QUORVANE_SETUP_TEXTFILE_H_
