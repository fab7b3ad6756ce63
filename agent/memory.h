// Ending the process when memory runs out. The agent cannot do anything
// useful without memory, and a worker that dies is replaced next cycle.
#ifndef QUORVANE_AGENT_MEMORY_H_
#define QUORVANE_AGENT_MEMORY_H_

#include <new>

// The general message, for allocations of records and database texts.
inline constexpr const char kOutOfMemory[] = "Error: Not enough memory. Exiting.\n";
// Numbered variants of the SNMP decoders: status texts, uptime, client details.
inline constexpr const char kOutOfMemoryStatusText[] = "Error: 1001. Not enough memory. Exiting.\n";
inline constexpr const char kOutOfMemoryUptime[] = "Error: 1004. Not enough memory. Exiting.\n";
inline constexpr const char kOutOfMemoryClientDetails[] =
    "Error: 1006. Not enough memory. Exiting.\n";

// Writes the message to standard error and ends the process with status 1,
// without running destructors or flushing stdio buffers that need memory.
[[noreturn]] void exit_out_of_memory(const char* message);

// Runs fn; if it runs out of memory, ends the process with the message.
template <class Fn>
decltype(auto) or_exit_out_of_memory(const char* message, Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    exit_out_of_memory(message);
  }
}

#endif  // QUORVANE_AGENT_MEMORY_H_
