#include "core/snmp_pdu.h"

#include <cinttypes>
#include <cstdio>

PduPtr new_request(int command) { return PduPtr(snmp_pdu_create(command)); }

int send_request(netsnmp_session* session, PduPtr request, PduPtr* response) {
  netsnmp_pdu* answer = nullptr;
  // The library frees the request whatever the outcome.
  int status = snmp_synch_response(session, request.release(), &answer);
  if (status != STAT_SUCCESS) {
    // The library documents a response only with STAT_SUCCESS; release any
    // it left behind so that no path leaks one.
    if (answer != nullptr) snmp_free_pdu(answer);
    answer = nullptr;
  }
  response->reset(answer);
  return status;
}

bool parse_object_id(const char* text, ObjectId* out) {
  out->length = MAX_OID_LEN;
  if (snmp_parse_oid(text, out->ids, &out->length) == nullptr) {
    out->length = 0;
    return false;
  }
  return true;
}

std::string object_id_text(const oid* ids, size_t length) {
  std::string text;
  char piece[24];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(piece, sizeof piece, ".%" PRIu64, static_cast<uint64_t>(ids[i]));
    text += piece;
  }
  return text;
}

const char* peer_name(const netsnmp_session* session) {
  return session->peername != nullptr ? session->peername : "";
}
