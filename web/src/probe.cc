#include "web/src/probe.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpusm.h>

#include <memory>

#include "core/snmp_failure.h"
#include "core/snmp_pdu.h"
#include "core/values.h"

namespace qweb {

namespace {

// IF-MIB ifPhysAddress of interface 3: the address the agent keys an access
// point by.
constexpr const char kInterface3Mac[] = ".1.3.6.1.2.1.2.2.1.6.3";

struct SessionCloser {
  void operator()(netsnmp_session* session) const { snmp_close(session); }
};

// The library keeps every version 3 user it has met, keyed by engine and
// name, and a later session with the same user but other pass phrases would
// silently use the keys kept from before: the probe would then report
// credentials as working that are not. Each probe starts from none.
void forget_v3_users() {
  while (struct usmUser* user = usm_get_userList()) {
    usm_remove_user(user);
    usm_free_user(user);
  }
}

// What the person at the form is told when no session was opened.
std::string open_failure_text(const ap_credentials& ap, SnmpOpenFailure failure) {
  switch (failure) {
    case SnmpOpenFailure::kAuthKey:
      return "no SNMP session could be made for " + ap.apipaddress +
             ": no key from the authentication pass phrase and protocol";
    case SnmpOpenFailure::kPrivKey:
      return "no SNMP session could be made for " + ap.apipaddress +
             ": no key from the privacy pass phrase and protocol";
    case SnmpOpenFailure::kOpen:
    case SnmpOpenFailure::kNone: break;
  }
  return "no SNMP session could be made for " + ap.apipaddress + " with these settings";
}

// One GET of the MAC of interface 3, with one attempt of the given wait: a
// person is waiting for the answer.
struct Attempt {
  bool opened = false;
  SnmpOpenFailure open_failure = SnmpOpenFailure::kNone;
  SnmpExchangeFacts facts;
  SnmpFailure failure = SnmpFailure::kOther;
  PduPtr response;
  // Still open, so that an access point that answered is asked its levels
  // over the same session.
  std::unique_ptr<netsnmp_session, SessionCloser> session;
};

Attempt ask_for_mac(const ap_credentials& ap, long timeout_ms) {
  Attempt attempt;
  forget_v3_users();
  std::unique_ptr<netsnmp_session, SessionCloser> session(open_snmp_session(ap, &attempt.open_failure));
  if (!session) return attempt;
  attempt.opened = true;
  session->timeout = timeout_ms * 1000;
  session->retries = 0;
  PduPtr request = new_request(SNMP_MSG_GET);
  ObjectId name;
  if (!request || !parse_object_id(kInterface3Mac, &name)) return attempt;
  snmp_add_null_var(request.get(), name.ids, name.length);
  SnmpExchangeWatch watch;
  int status = send_request(session.get(), std::move(request), &attempt.response);
  attempt.facts = watch.finish(session.get(), status, attempt.response.get());
  attempt.failure = classify_snmp_failure(attempt.facts);
  attempt.session = std::move(session);
  return attempt;
}

// An access point that answers the engine discovery but ignores a request
// with privacy has either key wrong, or no privacy for the user. Asked
// again with authentication alone: a refusal for want of privacy (a report
// of the security level, or an access-control refusal) clears the
// authentication key, since an agent that reports refusals would have
// reported a wrong digest the first time, and one that does not reveals a
// wrong key by a digest the library cannot verify; an answer shows the user
// has no privacy there.
SnmpFailure narrow_ignored_credentials(const ap_credentials& ap, long timeout_ms) {
  ap_credentials auth_only = ap;
  auth_only.snmpv3securitylevel = 2;
  switch (ask_for_mac(auth_only, timeout_ms).failure) {
    case SnmpFailure::kNone: return SnmpFailure::kUnsupportedSecLevel;
    case SnmpFailure::kRefused:
    case SnmpFailure::kUnsupportedSecLevel: return SnmpFailure::kWrongPriv;
    case SnmpFailure::kWrongAuth: return SnmpFailure::kWrongAuth;
    default: return SnmpFailure::kCredentialsIgnored;
  }
}

}  // namespace

ProbeResult probe_access_point(const ap_credentials& ap, long timeout_ms) {
  ProbeResult result;
  Attempt attempt = ask_for_mac(ap, timeout_ms);
  if (!attempt.opened) {
    result.cause = "no_session";
    result.error = open_failure_text(ap, attempt.open_failure);
    return result;
  }
  SnmpFailure failure = attempt.failure;
  if (failure == SnmpFailure::kCredentialsIgnored && ap.snmpv3securitylevel == 3) {
    failure = narrow_ignored_credentials(ap, timeout_ms);
  }
  if (failure != SnmpFailure::kNone) {
    result.cause = snmp_failure_name(failure);
    result.error = ap.apipaddress + ": " + snmp_failure_reason(failure, attempt.facts, ap.snmpv3username);
    return result;
  }
  const netsnmp_variable_list* value = attempt.response->variables;
  // RFC 3416 section 4.2.1: a missing object comes back as an exception
  // value, not an OCTET STRING; a MAC has six octets.
  if (value == nullptr || value->type != ASN_OCTET_STR || value->val_len < 6 || value->val.string == nullptr) {
    result.cause = "no_mac";
    result.error = "the access point answered, but reports no MAC address for interface 3";
    return result;
  }
  result.ok = true;
  result.mac = mac_text(value->val.string, value->val_len);
  result.levels = read_power_levels(attempt.session.get());
  return result;
}

}  // namespace qweb
