// Internal to the status query and its tests: decoding rules of the status
// answer's octet values. Octet values are untrusted: every rule reads only
// within the given length.
#ifndef QUORVANE_AGENT_SNMP_STATUS_DECODING_H_
#define QUORVANE_AGENT_SNMP_STATUS_DECODING_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The octets between the first 11 and the last one, ending at a zero octet;
// empty for a value of 12 octets or fewer.
std::string firmware_text(const unsigned char* octets, size_t length);
// The fifth word of the text (up to its first zero octet), words split at
// blanks, tabs and line ends; empty when there are fewer than five.
std::string fifth_word(const unsigned char* octets, size_t length);
// Whole seconds of an uptime in hundredths, unsigned decimal.
std::string uptime_text(uint32_t hundredths);

#endif  // QUORVANE_AGENT_SNMP_STATUS_DECODING_H_
