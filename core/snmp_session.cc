#include "core/snmp_session.h"

#include <cstring>

namespace {

// Texts of the inventory end at their first zero byte, as C strings do.
size_t text_length(const std::string& text) { return std::strlen(text.c_str()); }

// The protocol identifier for an inventory code, or null for an unknown code.
oid* auth_protocol(int16_t code) {
  switch (code) {
    case 1: return usmHMACMD5AuthProtocol;
    case 2: return usmHMACSHA1AuthProtocol;
    default: return nullptr;
  }
}

oid* priv_protocol(int16_t code) {
  switch (code) {
    case 1: return usmDESPrivProtocol;
    case 2: return usmAESPrivProtocol;
    default: return nullptr;
  }
}

// A master key kept from an earlier read, into the session's key buffer of
// *length bytes; false when it does not fit.
bool use_saved_key(const std::string& key, u_char* buffer, size_t* length) {
  if (key.size() > *length) return false;
  std::memcpy(buffer, key.data(), key.size());
  *length = key.size();
  return true;
}

// Both USM protocol identifiers of the library have this many sub-identifiers.
constexpr u_int kProtocolLength = 10;

// Fills in the version 3 security settings; a key that could not be
// generated is the failure returned.
SnmpOpenFailure set_v3_security(const ap_credentials& ap, netsnmp_session* session) {
  switch (ap.snmpv3securitylevel) {
    case 1: session->securityLevel = SNMP_SEC_LEVEL_NOAUTH; return SnmpOpenFailure::kNone;
    case 2:
    case 3: session->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV; break;
    default: return SnmpOpenFailure::kNone;  // the library's default level, without keys
  }

  // An unknown protocol code leaves identifier, length and key capacity
  // unset, which makes the key generation fail below.
  session->securityAuthProto = auth_protocol(ap.snmpv3authprot);
  if (session->securityAuthProto != nullptr) {
    session->securityAuthProtoLen = kProtocolLength;
    // The whole key buffer: the library wants room for its largest hash
    // even when the key it generates is the 16 or 20 bytes of MD5 or SHA-1.
    session->securityAuthKeyLen = USM_AUTH_KU_LEN;
  }
  // RFC 3414 A.2: the master key Ku is the authentication protocol's hash
  // over the pass phrase repeated to 1 MiB. Localising it to the access
  // point (RFC 3414 2.6: Kul = H(Ku | engineID | Ku)) needs the engine ID,
  // which the library learns by discovery on the first request and then
  // applies to the key given here.
  const std::string& auth = ap.snmpv3authpassphrase;
  if (!ap.snmpv3authkey.empty()) {
    if (!use_saved_key(ap.snmpv3authkey, session->securityAuthKey, &session->securityAuthKeyLen)) {
      return SnmpOpenFailure::kAuthKey;
    }
  } else if (generate_Ku(session->securityAuthProto, session->securityAuthProtoLen,
                         reinterpret_cast<const u_char*>(auth.c_str()), text_length(auth),
                         session->securityAuthKey,
                         &session->securityAuthKeyLen) != SNMPERR_SUCCESS) {
    return SnmpOpenFailure::kAuthKey;
  }
  if (ap.snmpv3securitylevel != 3) return SnmpOpenFailure::kNone;

  session->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
  session->securityPrivProto = priv_protocol(ap.snmpv3privprot);
  if (session->securityPrivProto != nullptr) {
    session->securityPrivProtoLen = kProtocolLength;
    session->securityPrivKeyLen = USM_PRIV_KU_LEN;
  }
  // The privacy key comes from the authentication protocol's hash, whatever
  // the cipher: RFC 3414 8.1.1.1 (DES) and RFC 3826 1.2 (AES) localise the
  // privacy pass phrase's Ku with the authentication algorithm.
  const std::string& priv = ap.snmpv3privpassphrase;
  if (!ap.snmpv3privkey.empty()) {
    if (!use_saved_key(ap.snmpv3privkey, session->securityPrivKey, &session->securityPrivKeyLen)) {
      return SnmpOpenFailure::kPrivKey;
    }
  } else if (generate_Ku(session->securityAuthProto, session->securityAuthProtoLen,
                         reinterpret_cast<const u_char*>(priv.c_str()), text_length(priv),
                         session->securityPrivKey,
                         &session->securityPrivKeyLen) != SNMPERR_SUCCESS) {
    return SnmpOpenFailure::kPrivKey;
  }
  return SnmpOpenFailure::kNone;
}

}  // namespace

netsnmp_session* open_snmp_session(const ap_credentials& ap, SnmpOpenFailure* failure) {
  // Initialises the library and reads its configuration on the first call
  // of the process; every later call returns at once.
  init_snmp("snmpapp");

  netsnmp_session session;
  snmp_sess_init(&session);
  // snmp_open copies every text and key, so these may point at locals.
  std::string peer = ap.apipaddress.c_str();
  std::string user = ap.snmpv3username.c_str();
  std::string community = ap.snmpcommunity.c_str();
  session.peername = peer.data();

  *failure = SnmpOpenFailure::kNone;
  switch (ap.snmpversion) {
    case 1:
      session.version = SNMP_VERSION_2c;
      session.community = reinterpret_cast<u_char*>(community.data());
      session.community_len = community.size();
      break;
    case 3:
      session.version = SNMP_VERSION_3;
      session.securityName = user.data();
      session.securityNameLen = user.size();
      *failure = set_v3_security(ap, &session);
      if (*failure != SnmpOpenFailure::kNone) return nullptr;
      break;
    default: break;  // the library's default version
  }

  netsnmp_session* open = snmp_open(&session);
  if (open == nullptr) *failure = SnmpOpenFailure::kOpen;
  return open;
}

bool derive_master_keys(ap_credentials* ap) {
  if (ap->snmpversion != 3 || ap->snmpv3securitylevel < 2) return true;
  oid* auth_proto = auth_protocol(ap->snmpv3authprot);
  if (auth_proto == nullptr) return false;
  // As set_v3_security generates them: the authentication protocol's hash
  // for both pass phrases.
  auto derive = [&](const std::string& phrase, std::string* key) {
    u_char buffer[USM_AUTH_KU_LEN];
    size_t length = sizeof buffer;
    if (generate_Ku(auth_proto, kProtocolLength, reinterpret_cast<const u_char*>(phrase.c_str()),
                    text_length(phrase), buffer, &length) != SNMPERR_SUCCESS) {
      return false;
    }
    key->assign(reinterpret_cast<const char*>(buffer), length);
    return true;
  };
  if (!derive(ap->snmpv3authpassphrase, &ap->snmpv3authkey)) return false;
  return ap->snmpv3securitylevel != 3 || derive(ap->snmpv3privpassphrase, &ap->snmpv3privkey);
}
