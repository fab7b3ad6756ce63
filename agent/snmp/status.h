// The access point status query: one GET of thirteen objects, decoded into
// the access point's record (MAC addresses, uptime, model, firmware, radio
// channels and the five transmit-power levels).
#ifndef QUORVANE_AGENT_SNMP_STATUS_H_
#define QUORVANE_AGENT_SNMP_STATUS_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <string>

#include "agent/records.h"

// Sends the GET over the access point's session and stores what it answers.
// A field whose object is missing from the answer, or comes back with
// another type (the exception values among them), keeps its value.
//
// 1 when an answer without error status was decoded (even if nothing in it
// matched); 0 on a timeout or another failure, after writing a logs row, and
// the record is then unchanged. The session stays open except when an object
// text does not parse, in which case it is closed here.
int get_ap_status(ap_entry* ap, netsnmp_session* session);

// Decoding rules, exposed for tests. Octet values are untrusted: every rule
// reads only within the given length.

// The low 16 bits of an INTEGER value as a signed number.
int16_t low_16_bits(long value);
// The first six octets as "%02X:%02X:%02X:%02X:%02X:%02X"; missing ones are 0.
std::string mac_text(const u_char* octets, size_t length);
// The octets between the first 11 and the last one, ending at a zero octet;
// empty for a value of 12 octets or fewer.
std::string firmware_text(const u_char* octets, size_t length);
// The fifth word of the text (up to its first zero octet), words split at
// blanks, tabs and line ends; empty when there are fewer than five.
std::string fifth_word(const u_char* octets, size_t length);
// Whole seconds of an uptime in hundredths, unsigned decimal.
std::string uptime_text(uint32_t hundredths);

#endif  // QUORVANE_AGENT_SNMP_STATUS_H_
