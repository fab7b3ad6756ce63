#include "core/snmp_failure.h"

namespace {

// The library's errors for the USM reports of RFC 3414 3.2, each a cause of
// its own.
struct ReportCause {
  int snmp_errno;
  SnmpFailure failure;
};
constexpr ReportCause kReportCauses[] = {
    {SNMPERR_UNKNOWN_USER_NAME, SnmpFailure::kUnknownUser},             // step 4
    {SNMPERR_UNSUPPORTED_SEC_LEVEL, SnmpFailure::kUnsupportedSecLevel},  // step 5
    {SNMPERR_AUTHENTICATION_FAILURE, SnmpFailure::kWrongAuth},          // step 6
    {SNMPERR_DECRYPTION_ERR, SnmpFailure::kWrongPriv},                  // step 8
};

constexpr const char* kNames[] = {"none",        "no_answer",  "unknown_user",
                                  "unsupported_security_level", "wrong_auth",
                                  "wrong_priv",  "credentials_ignored", "refused", "other"};

}  // namespace

SnmpExchangeWatch::SnmpExchangeWatch()
    : wrong_digests_(snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS)) {}

SnmpExchangeFacts SnmpExchangeWatch::finish(const netsnmp_session* session, int status,
                                            const netsnmp_pdu* response) const {
  SnmpExchangeFacts facts;
  facts.status = status;
  facts.snmp_errno = session->s_snmp_errno;
  facts.errstat = response != nullptr ? response->errstat : 0;
  facts.version = session->version;
  facts.security_level = session->securityLevel;
  // The library stores the engine ID it discovered in the open session.
  facts.engine_known = session->securityEngineIDLen > 0;
  facts.digest_mismatch = snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS) != wrong_digests_;
  return facts;
}

SnmpFailure classify_snmp_failure(const SnmpExchangeFacts& facts) {
  if (facts.status == STAT_SUCCESS) {
    return facts.errstat == SNMP_ERR_NOERROR ? SnmpFailure::kNone : SnmpFailure::kRefused;
  }
  for (const ReportCause& cause : kReportCauses) {
    if (facts.snmp_errno == cause.snmp_errno) return cause.failure;
  }
  const bool v3 = facts.version == SNMP_VERSION_3;
  // An agent that keeps its reports to itself still answers with its own
  // key; the library counts the answer as a wrong digest and drops it.
  if (v3 && facts.digest_mismatch) return SnmpFailure::kWrongAuth;
  if (facts.status == STAT_TIMEOUT || facts.snmp_errno == SNMPERR_TIMEOUT) {
    // Discovery asks nothing of the credentials: an engine that answered it
    // and then ignored the request ignored these credentials.
    return v3 && facts.engine_known ? SnmpFailure::kCredentialsIgnored : SnmpFailure::kNoAnswer;
  }
  return SnmpFailure::kOther;
}

const char* snmp_failure_name(SnmpFailure failure) { return kNames[static_cast<int>(failure)]; }

std::string snmp_failure_reason(SnmpFailure failure, const SnmpExchangeFacts& facts, const std::string& user) {
  const std::string quoted_user = "\"" + user + "\"";
  switch (failure) {
    case SnmpFailure::kNone: return "answered";
    case SnmpFailure::kNoAnswer:
      // Version 3 discovery needs no credentials, so they are not suspects.
      return facts.version == SNMP_VERSION_3
                 ? "no answer (check the address and port, and any filter on the way)"
                 : "no answer (check the address and port, the community, and any filter on the way)";
    case SnmpFailure::kUnknownUser: return "the access point does not know the user name " + quoted_user;
    case SnmpFailure::kUnsupportedSecLevel:
      return "the access point does not accept this security level for the user " + quoted_user;
    case SnmpFailure::kWrongAuth:
      return "the access point refused the authentication of the user " + quoted_user +
             ": wrong authentication pass phrase or protocol";
    case SnmpFailure::kWrongPriv:
      return "the access point could not decrypt the request of the user " + quoted_user +
             ": wrong privacy pass phrase or protocol";
    case SnmpFailure::kCredentialsIgnored:
      return "the access point answers but ignores the requests of the user " + quoted_user +
             ": check the pass phrases, their protocols and the security level";
    case SnmpFailure::kRefused:
      return std::string("the access point refused the request: ") + snmp_errstring(static_cast<int>(facts.errstat));
    case SnmpFailure::kOther: break;
  }
  return std::string("the request failed: ") + snmp_api_errstring(facts.snmp_errno);
}
