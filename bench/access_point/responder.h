// The answers of a simulated access point to GET, GETNEXT, GETBULK and SET,
// within a maximum message size as a real access point keeps it
// (RFC 3416 4.2.1 to 4.2.5): an answer that would not fit is replaced by a
// tooBig answer without variables, except for GETBULK, whose repetitions
// are cut at the last binding that fits.
#ifndef QUORVANE_BENCH_ACCESS_POINT_RESPONDER_H_
#define QUORVANE_BENCH_ACCESS_POINT_RESPONDER_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>

#include "bench/access_point/ber_size.h"
#include "bench/access_point/cells.h"

namespace ap {

struct Counters {
  unsigned long answers = 0;
  unsigned long cells = 0;       // bindings sent back
  unsigned long too_big = 0;     // answers replaced by tooBig
  unsigned long truncated = 0;   // GETBULK answers cut to fit
  unsigned long dropped = 0;     // not even tooBig fitted
};

class Responder {
 public:
  explicit Responder(Cells* cells) : cells_(cells) {}

  // A GETBULK answer over the limit is cut to the bindings that fit (RFC
  // 3416 4.2.3); some access points refuse it as tooBig instead, which
  // this makes the answer.
  void refuse_bulk_over_limit(bool refuse) { refuse_bulk_over_limit_ = refuse; }

  // Fills `response`, a RESPONSE carrying the request's header and no
  // variables, with the answer to `request`, which is a GET, GETNEXT,
  // GETBULK or SET. `limit` is the largest datagram allowed. Returns the
  // size of the answer's datagram, or 0 when no answer fits at all (RFC
  // 3416 4.2.1: the request is then dropped).
  size_t answer(const netsnmp_pdu& request, const Envelope& envelope, size_t limit,
                netsnmp_pdu* response);

  const Counters& counters() const { return counters_; }

 private:
  class Bindings;

  void get(const netsnmp_pdu& request, Bindings* out) const;
  void get_next(const netsnmp_pdu& request, Bindings* out) const;
  // False when the answer was cut to fit.
  bool get_bulk(const netsnmp_pdu& request, const Envelope& envelope, size_t limit,
                Bindings* out) const;
  // The error status of a SET that cannot be applied, with the index of the
  // binding refused, or 0 when every binding may be applied.
  long check_set(const netsnmp_pdu& request, long* error_index) const;
  void apply_set(const netsnmp_pdu& request);

  Cells* cells_;
  Counters counters_;
  bool refuse_bulk_over_limit_ = false;
};

}  // namespace ap

#endif  // QUORVANE_BENCH_ACCESS_POINT_RESPONDER_H_
