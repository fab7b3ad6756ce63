// The stand-in for the host's full-path call: names made absolute by their
// text alone, and the host call's contract for buffers that are too small.
#include "platform/fullpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

namespace qtest {
namespace {

struct FullPath {
  std::size_t result;
  std::string path;
  std::string file_part;  // "(none)" when there is none
};

FullPath full_path(const char* name, std::size_t size = 512) {
  std::string buffer(size, '#');
  char* file_part = nullptr;
  FullPath r;
  r.result = full_path_name(name, size, buffer.data(), &file_part);
  r.path = r.result > 0 && r.result < size ? buffer.c_str() : "";
  r.file_part = file_part == nullptr ? "(none)" : file_part;
  return r;
}

TEST(FullPath, FoldsNamesByTheirText) {
  TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(chdir(d.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    std::string file_part;
  } cases[] = {
      {"setup", d + "/setup", "setup"},
      {"./setup", d + "/setup", "setup"},
      {"bin/../bin/./setup", d + "/bin/setup", "setup"},
      {"a//b///setup", d + "/a/b/setup", "setup"},
      {"/x/y/../setup", "/x/setup", "setup"},
      {"/../../setup", "/setup", "setup"},
      {"/x/y/", "/x/y/", "(none)"},
      {"/", "/", "(none)"},
      {"/x/y/..", "/x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FullPath r = full_path(c.name);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.result, c.path.size());
    EXPECT_EQ(r.file_part, c.file_part);
  }
  ASSERT_EQ(chdir("/"), 0);
}

// Too small a buffer gives back the size needed, with the zero byte.
TEST(FullPath, BufferTooSmall) {
  EXPECT_EQ(full_path("/ab/setup", 9).result, 10u);
  FullPath fits = full_path("/ab/setup", 10);
  EXPECT_EQ(fits.result, 9u);
  EXPECT_EQ(fits.path, "/ab/setup");
}

TEST(FullPath, EmptyName) { EXPECT_EQ(full_path("").result, 0u); }

}  // namespace
}  // namespace qtest
