#include "agent/memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

void exit_out_of_memory(const char* message) {
  // stdout may hold buffered diagnostics; flushing needs no allocation.
  std::fflush(stdout);
  ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
  (void)ignored;
  _exit(1);
}
