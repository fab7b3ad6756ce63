// Texts that end at their first zero byte, whatever side they come from.
#include "core/values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UntilZero, TheTextUpToItsFirstZeroByte) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {{std::string("ab\0cd", 5), "ab"},
               {"abc", "abc"},
               {"", ""},
               {std::string("\0x", 2), ""},
               {std::string("a\0\0", 3), "a"}};
  for (const Case& c : cases) {
    EXPECT_EQ(until_zero(c.text), c.expected);
    EXPECT_EQ(octets_until_zero(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()),
              c.expected);
  }
  EXPECT_EQ(octets_until_zero(nullptr, 4), "");
}

}  // namespace
