// Small text conversions shared by the agent's modules.
#ifndef QUORVANE_AGENT_VALUES_H_
#define QUORVANE_AGENT_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text up to its first zero byte (all of it when it has none).
std::string_view until_zero(std::string_view text);

// The text without the blanks, tabs and line ends at either end.
std::string_view trim(std::string_view text);

// Overwrites every character of the text with a zero byte, in a way the
// compiler may not drop: for copies of a secret that are about to be freed.
void wipe(std::string& text);

#endif  // QUORVANE_AGENT_VALUES_H_
