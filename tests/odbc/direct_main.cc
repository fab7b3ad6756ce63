// main of the driver's direct tests. Several of them end an attachment of
// the embedded Firebird engine that runs inside this process; one of the
// engine's threads may still be winding that attachment down when exit()
// unloads the engine's library, and the process then dies after every test
// has passed. Ending with _exit skips that unload: the results are written
// and flushed by then.
#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  _exit(result);
}
