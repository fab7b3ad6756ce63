// Why an SNMP request to an access point failed, told apart as far as one
// exchange shows it, in one place for every program that reports it.
//
// A version 3 agent that refuses a message answers with a report naming the
// USM counter it raised (RFC 3414 3.2: unknown user step 4, unsupported
// security level step 5, wrong digest step 6, decryption error step 8),
// which the library turns into a distinct error. Agents that stay silent
// instead still leave traces: the engine discovery (RFC 3414 4), which needs
// no credentials, shows that the access point is there, and an answer whose
// digest the library cannot verify raises its own usmStatsWrongDigests
// counter: the access point keyed it with another authentication key.
#ifndef QUORVANE_CORE_SNMP_FAILURE_H_
#define QUORVANE_CORE_SNMP_FAILURE_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

enum class SnmpFailure {
  kNone,                 // answered without an error status
  kNoAnswer,             // nothing came back: address, port, community or a filter
  kUnknownUser,          // the access point does not know the user name
  kUnsupportedSecLevel,  // the user exists, but not at this security level
  kWrongAuth,            // authentication pass phrase or protocol
  kWrongPriv,            // privacy pass phrase or protocol
  kCredentialsIgnored,   // version 3: the engine answers, the request does not
  kRefused,              // an answer with an error status
  kOther,                // anything else the library reports
};

// What one exchange left behind, for classify_snmp_failure.
struct SnmpExchangeFacts {
  int status = STAT_SUCCESS;  // send_request's result
  int snmp_errno = 0;         // the session's library error after it
  long errstat = 0;           // the answer's error status, when one came
  long version = SNMP_VERSION_2c;
  int security_level = 0;         // SNMP_SEC_LEVEL_*, version 3 only
  bool engine_known = false;      // version 3: the engine discovery was answered
  bool digest_mismatch = false;   // an answer failed the authentication check
};

// Brackets one exchange: construct it right before the request is sent and
// call finish right after. The library's wrong-digest counter is
// process-wide, so exchanges of one process must not overlap (the library's
// single-session calls are not made from two threads at once anyway).
class SnmpExchangeWatch {
 public:
  SnmpExchangeWatch();
  SnmpExchangeFacts finish(const netsnmp_session* session, int status,
                           const netsnmp_pdu* response) const;

 private:
  unsigned long wrong_digests_;
};

SnmpFailure classify_snmp_failure(const SnmpExchangeFacts& facts);

// The cause as the API names it: "none", "no_answer", "unknown_user",
// "unsupported_security_level", "wrong_auth", "wrong_priv",
// "credentials_ignored", "refused", "other".
const char* snmp_failure_name(SnmpFailure failure);

// What failed, for a person, without the address (callers put it first);
// it names the version 3 user, never a community or pass phrase.
std::string snmp_failure_reason(SnmpFailure failure, const SnmpExchangeFacts& facts, const std::string& user);

#endif  // QUORVANE_CORE_SNMP_FAILURE_H_
