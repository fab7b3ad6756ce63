#include "web/src/probe.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpusm.h>

#include <memory>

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

}  // namespace

ProbeResult probe_access_point(const ap_credentials& ap, long timeout_ms) {
  ProbeResult result;
  forget_v3_users();
  SnmpOpenFailure failure = SnmpOpenFailure::kNone;
  std::unique_ptr<netsnmp_session, SessionCloser> session(open_snmp_session(ap, &failure));
  if (!session) {
    result.error = open_failure_text(ap, failure);
    return result;
  }
  // One attempt with the given wait: a person is waiting for the answer.
  session->timeout = timeout_ms * 1000;
  session->retries = 0;
  PduPtr request = new_request(SNMP_MSG_GET);
  ObjectId name;
  if (!request || !parse_object_id(kInterface3Mac, &name)) {
    result.error = "the SNMP library could not build the request";
    return result;
  }
  snmp_add_null_var(request.get(), name.ids, name.length);
  PduPtr response;
  int status = send_request(session.get(), std::move(request), &response);
  // Version 3 first discovers the engine, whose silence ends as an error
  // carrying the timeout.
  if (status == STAT_TIMEOUT || (status == STAT_ERROR && session->s_snmp_errno == SNMPERR_TIMEOUT)) {
    result.error = "no answer from " + ap.apipaddress +
                   " (wrong address, or wrong community or version 3 credentials?)";
    return result;
  }
  if (status != STAT_SUCCESS || !response) {
    result.error = std::string("the SNMP request to ") + ap.apipaddress + " failed: " +
                   snmp_api_errstring(session->s_snmp_errno);
    return result;
  }
  if (response->errstat != SNMP_ERR_NOERROR) {
    result.error = std::string("the access point refused the request: ") + snmp_errstring(response->errstat);
    return result;
  }
  const netsnmp_variable_list* value = response->variables;
  // RFC 3416 section 4.2.1: a missing object comes back as an exception
  // value, not an OCTET STRING; a MAC has six octets.
  if (value == nullptr || value->type != ASN_OCTET_STR || value->val_len < 6 || value->val.string == nullptr) {
    result.error = "the access point answered, but reports no MAC address for interface 3";
    return result;
  }
  result.ok = true;
  result.mac = mac_text(value->val.string, value->val_len);
  return result;
}

}  // namespace qweb
