// Ownership of Net-SNMP PDUs and the parsed form of object identifier texts.
//
// A request is owned until it is handed to the library with send_request,
// which always takes it over; a response exists only after a successful
// exchange and is released when its owner goes away.
#ifndef QUORVANE_CORE_SNMP_PDU_H_
#define QUORVANE_CORE_SNMP_PDU_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <memory>
#include <string>

struct PduDeleter {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

// A new request of the given type (SNMP_MSG_GET, _GETBULK or _SET).
PduPtr new_request(int command);

// Sends the request and waits for the answer. Returns the library's status
// (STAT_SUCCESS, STAT_TIMEOUT or another failure); *response holds an answer
// only with STAT_SUCCESS and is empty otherwise. Reports nothing.
int send_request(netsnmp_session* session, PduPtr request, PduPtr* response);

// An object identifier parsed from dotted text, at most MAX_OID_LEN (128)
// sub-identifiers.
struct ObjectId {
  oid ids[MAX_OID_LEN];
  size_t length = 0;
};

// Parses dotted numeric text with a leading dot. False when the library
// does not accept it (or it has more than MAX_OID_LEN sub-identifiers).
bool parse_object_id(const char* text, ObjectId* out);

// The identifier as dotted decimal text with a leading dot, each
// sub-identifier unsigned, so that parsing the text gives the same identifier.
std::string object_id_text(const oid* ids, size_t length);

// The peer name of an open session as the log rows show it.
const char* peer_name(const netsnmp_session* session);

#endif  // QUORVANE_CORE_SNMP_PDU_H_
