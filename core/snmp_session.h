// SNMP sessions to an access point, opened from its credentials as the
// inventory holds them: version 2c with its community, or version 3 with
// the user-based security model, the keys generated from the pass phrases
// at every open. Nothing is logged here: a failure is returned, and the
// caller reports it where its readers look.
//
// The library is started under the application type "snmpapp" by the first
// open in a process and reads its configuration files then. Single-threaded,
// as the library's sessions are.
#ifndef QUORVANE_CORE_SNMP_SESSION_H_
#define QUORVANE_CORE_SNMP_SESSION_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <string>

// An access point's SNMP settings, named after the inventory's columns.
// Texts end at their first zero byte, as the inventory's do.
struct ap_credentials {
  std::string apipaddress;  // the SNMP peer, which may name a port ("127.0.0.1:16161")
  int16_t snmpversion = 0;  // 1 = v2c, 3 = v3
  std::string snmpcommunity;
  std::string snmpv3username;
  int16_t snmpv3securitylevel = 0;  // 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv
  int16_t snmpv3authprot = 0;       // 1 HMAC-MD5, 2 HMAC-SHA1
  std::string snmpv3authpassphrase;
  int16_t snmpv3privprot = 0;  // 1 DES, 2 AES-128
  std::string snmpv3privpassphrase;
  // The master keys (RFC 3414 A.2) of the two pass phrases, for credentials
  // kept without the pass phrases (the agent's local copy of its
  // inventory); when set, a session uses them as they are.
  std::string snmpv3authkey;
  std::string snmpv3privkey;
};

// Why no session was opened.
enum class SnmpOpenFailure {
  kNone,
  kAuthKey,  // no key from the authentication pass phrase (unknown protocol, phrase under 8)
  kPrivKey,  // no key from the privacy pass phrase
  kOpen,     // the library opened no session (the address, the transport)
};

// Opens a session to credentials.apipaddress. snmpversion 1 selects version
// 2c with snmpcommunity; 3 selects version 3 with snmpv3username and
// snmpv3securitylevel, snmpv3authprot and snmpv3privprot; the privacy key is
// derived with the authentication protocol's hash. Other codes leave the
// library's defaults in place.
//
// Returns the library's session, or null with the reason in *failure. After
// a key failure the library's last error still describes it (for
// snmp_perror), as nothing else has called the library since.
netsnmp_session* open_snmp_session(const ap_credentials& credentials, SnmpOpenFailure* failure);

// Fills snmpv3authkey (and, with privacy, snmpv3privkey) with the master
// keys a session would generate from the pass phrases, so that the
// credentials can be kept without them. True with nothing to do for other
// versions and levels; false when a key cannot be generated (a session
// would fail the same way).
bool derive_master_keys(ap_credentials* credentials);

#endif  // QUORVANE_CORE_SNMP_SESSION_H_
