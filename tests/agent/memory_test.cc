// Running out of memory ends the process with the message and status 1.
#include "agent/memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace {

// More than any machine can give, so the allocation fails for real.
constexpr size_t kImpossible = size_t{1} << 50;

TEST(AgentMemoryDeathTest, FailedAllocationEndsWithMessageAndStatusOne) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's operator new ends the process itself instead of throwing";
#endif
  const struct {
    const char* message;
    const char* pattern;
  } cases[] = {
      {kOutOfMemory, "^Error: Not enough memory\\. Exiting\\.\n$"},
      {kOutOfMemoryStatusText, "^Error: 1001\\. Not enough memory\\. Exiting\\.\n$"},
      {kOutOfMemoryUptime, "^Error: 1004\\. Not enough memory\\. Exiting\\.\n$"},
      {kOutOfMemoryClientDetails, "^Error: 1006\\. Not enough memory\\. Exiting\\.\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        or_exit_out_of_memory(c.message, [] { return std::make_unique<char[]>(kImpossible); }),
        ::testing::ExitedWithCode(1), c.pattern);
  }
}

TEST(AgentMemory, SuccessfulWorkPassesItsResultThrough) {
  EXPECT_EQ(or_exit_out_of_memory(kOutOfMemory, [] { return 42; }), 42);
}

}  // namespace
