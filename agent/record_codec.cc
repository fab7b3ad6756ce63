/*
 * Writes access-point polled state and client node records to a ByteWriter, reads them back from a
 * ByteReader, and moves polled state between entries. The field lists below fix one order for all
 * three directions: texts first, then numbers. Changing a list changes the byte layout that encode
 * and decode share. Decoding stops at the first failing read.
 */
#include "agent/record_codec.h"

#include <array>
#include <string>
#include <utility>

namespace {

// The order of these pointers is the order of the fields in the encoded bytes.
std::array<std::string*, 6> polled_texts(ap_entry* ap) {
  return {&ap->apmacaddress, &ap->radio1macaddr, &ap->radio2macaddr,
          &ap->apuptime,     &ap->model,         &ap->firmwareversion};
}
std::array<int16_t*, 7> polled_numbers(ap_entry* ap) {
  return {&ap->radio1channel,     &ap->radio2channel, &ap->radio1ccktxlevel,
          &ap->radio1ofdmtxlevel, &ap->radio2txlevel, &ap->radio1clienttxlevel,
          &ap->radio2clienttxlevel};
}

std::array<std::string*, 5> node_texts(node_entry* node) {
  return {&node->clientname, &node->clientmacaddress, &node->ssid, &node->clientipaddress,
          &node->oid_suffix};
}
std::array<int32_t*, 8> node_numbers(node_entry* node) {
  return {&node->apinterface, &node->clientuptime, &node->rssi,    &node->snr,
          &node->datarate,    &node->dups,         &node->retries, &node->fails};
}

}  // namespace

// The field lists hand out pointers for both directions; writing only reads
// through them.
void encode_polled_state(ByteWriter* out, const ap_entry& ap) {
  ap_entry& fields = const_cast<ap_entry&>(ap);
  for (std::string* text : polled_texts(&fields)) out->text(*text);
  for (int16_t* number : polled_numbers(&fields)) out->number(*number);
}

// On false, the fields before the failing read are already overwritten, so the entry is left
// partly decoded.
bool decode_polled_state(ByteReader* in, ap_entry* ap) {
  for (std::string* text : polled_texts(ap)) {
    if (!in->text(text)) return false;
  }
  for (int16_t* number : polled_numbers(ap)) {
    if (!in->number(number)) return false;
  }
  return true;
}

// Texts are moved, leaving the source strings valid but unspecified; numbers are copied. Fields in
// neither list stay as they were in both entries.
void move_polled_state(ap_entry* from, ap_entry* to) {
  auto texts_from = polled_texts(from);
  auto texts_to = polled_texts(to);
  for (size_t i = 0; i < texts_from.size(); ++i) *texts_to[i] = std::move(*texts_from[i]);
  auto numbers_from = polled_numbers(from);
  auto numbers_to = polled_numbers(to);
  for (size_t i = 0; i < numbers_from.size(); ++i) *numbers_to[i] = *numbers_from[i];
}

void encode_node(ByteWriter* out, const node_entry& node) {
  node_entry& fields = const_cast<node_entry&>(node);
  for (std::string* text : node_texts(&fields)) out->text(*text);
  for (int32_t* number : node_numbers(&fields)) out->number(*number);
  // The flag, the presence of the rate and the rate go out as numbers, with rate 0 when absent, so
  // every encoded node holds the same count of fields.
  out->number(static_cast<int32_t>(node.details_read));
  out->number(static_cast<int32_t>(node.reporteddatarate.has_value()));
  out->number(node.reporteddatarate.value_or(0));
}

bool decode_node(ByteReader* in, node_entry* node, NodeLayout layout) {
  for (std::string* text : node_texts(node)) {
    if (!in->text(text)) return false;
  }
  for (int32_t* number : node_numbers(node)) {
    if (!in->number(number)) return false;
  }
  if (!in->flag(&node->details_read)) return false;
  // Reset first, so a reused node never keeps a rate from before, including when the layout has
  // none.
  node->reporteddatarate.reset();
  // kWithoutReportedRate records end after details_read, so the two fields below are not read.
  if (layout == NodeLayout::kWithoutReportedRate) return true;
  bool known = false;
  int32_t rate = 0;
  // The rate is read even when it is not known, so the reader moves past it; known false with rate
  // 0 leaves reporteddatarate empty.
  if (!in->flag(&known) || !in->number(&rate)) return false;
  if (known) node->reporteddatarate = rate;
  return true;
}
