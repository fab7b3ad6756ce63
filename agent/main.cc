// quorvaneagent: watches the access points of a small wireless network.
//   quorvaneagent -s   set mode: apply the desired transmit-power levels once
//   quorvaneagent -p   daemon mode: collect every poll_interval seconds
// Anything else ends with status 1 and no output.
#include <cstring>
#include <new>

#include "agent/memory.h"
#include "agent/run_modes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  // Only the first two characters count: -set is set mode, -pxyz daemon mode.
  try {
    if (std::strncmp(argv[1], "-s", 2) == 0) return run_set_mode();
    if (std::strncmp(argv[1], "-p", 2) == 0) return run_daemon_mode(argv[0]);
  } catch (const std::bad_alloc&) {
    exit_out_of_memory(kOutOfMemory);
  }
  return 1;
}
