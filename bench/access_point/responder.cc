#include "bench/access_point/responder.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace ap {

// The variable list of an answer under construction, appended at its tail
// in constant time, with the octets its bindings take once encoded.
class Responder::Bindings {
 public:
  explicit Bindings(netsnmp_pdu* pdu) : pdu_(pdu), tail_(&pdu->variables) {
    assert(pdu->variables == nullptr);
  }

  size_t octets() const { return octets_; }
  size_t count() const { return count_; }

  // The octets one more binding would take.
  static size_t size_of(const oid* name, size_t length, u_char type, const std::string* value) {
    return varbind_size(name, length, type, value ? value->data() : nullptr,
                        value ? value->size() : 0);
  }

  void add(const oid* name, size_t length, u_char type, const std::string* value) {
    octets_ += size_of(name, length, type, value);
    ++count_;
    netsnmp_variable_list* added =
        snmp_varlist_add_variable(tail_, name, length, type, value ? value->data() : nullptr,
                                  value ? value->size() : 0);
    if (added == nullptr) throw std::bad_alloc();
    tail_ = &added->next_variable;
  }

  // Back to no bindings (the tooBig answer).
  void clear() {
    snmp_free_varbind(pdu_->variables);
    pdu_->variables = nullptr;
    tail_ = &pdu_->variables;
    octets_ = count_ = 0;
  }

 private:
  netsnmp_pdu* pdu_;
  netsnmp_variable_list** tail_;
  size_t octets_ = 0;
  size_t count_ = 0;
};

void Responder::get(const netsnmp_pdu& request, Bindings* out) const {
  // RFC 3416 4.2.1: a name without a cell is answered noSuchInstance, the
  // exception a real access point gives for a row that is gone.
  for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable) {
    const Cell* cell = cells_->find(var->name, var->name_length);
    if (cell != nullptr) {
      out->add(var->name, var->name_length, cell->type, &cell->value);
    } else {
      out->add(var->name, var->name_length, SNMP_NOSUCHINSTANCE, nullptr);
    }
  }
}

void Responder::get_next(const netsnmp_pdu& request, Bindings* out) const {
  // RFC 3416 4.2.2: the first cell after the name, or endOfMibView under
  // the name asked.
  for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable) {
    const Cell* cell = cells_->next(var->name, var->name_length);
    if (cell != nullptr) {
      out->add(cell->name.data(), cell->name.size(), cell->type, &cell->value);
    } else {
      out->add(var->name, var->name_length, SNMP_ENDOFMIBVIEW, nullptr);
    }
  }
}

bool Responder::get_bulk(const netsnmp_pdu& request, const Envelope& envelope, size_t limit,
                         Bindings* out) const {
  // RFC 3416 4.2.3: the first N bindings are GETNEXTs of their own, the
  // other R repeat up to M times, each from where it stood; an answer that
  // would exceed the limit keeps the bindings before the first that does
  // not fit.
  std::vector<const netsnmp_variable_list*> asked;
  for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable)
    asked.push_back(var);
  // For GETBULK the error fields carry non-repeaters and max-repetitions.
  const size_t n = std::min(static_cast<size_t>(std::max(request.non_repeaters, 0L)), asked.size());
  const long m = std::max(request.max_repetitions, 0L);

  auto fits = [&](size_t more) { return envelope.message_size(out->octets() + more, 0, 0) <= limit; };
  // Appends the successor of `name`, or endOfMibView; false when it does not
  // fit. `*position` becomes the name answered.
  auto next_into = [&](const oid** name, size_t* length, bool* at_end) {
    const Cell* cell = *at_end ? nullptr : cells_->next(*name, *length);
    if (cell == nullptr) {
      *at_end = true;
      if (!fits(Bindings::size_of(*name, *length, SNMP_ENDOFMIBVIEW, nullptr))) return false;
      out->add(*name, *length, SNMP_ENDOFMIBVIEW, nullptr);
      return true;
    }
    if (!fits(Bindings::size_of(cell->name.data(), cell->name.size(), cell->type, &cell->value)))
      return false;
    out->add(cell->name.data(), cell->name.size(), cell->type, &cell->value);
    *name = cell->name.data();
    *length = cell->name.size();
    return true;
  };

  for (size_t i = 0; i < n; ++i) {
    const oid* name = asked[i]->name;
    size_t length = asked[i]->name_length;
    bool at_end = false;
    if (!next_into(&name, &length, &at_end)) return false;
  }
  struct Repeater {
    const oid* name;
    size_t length;
    bool at_end;
  };
  std::vector<Repeater> repeaters;
  for (size_t i = n; i < asked.size(); ++i)
    repeaters.push_back({asked[i]->name, asked[i]->name_length, false});
  for (long r = 0; r < m && !repeaters.empty(); ++r) {
    // Once every repeater has left the view, further repetitions would
    // only repeat endOfMibView: the answer ends there, as agents do.
    if (r > 0 && std::all_of(repeaters.begin(), repeaters.end(),
                             [](const Repeater& x) { return x.at_end; })) {
      break;
    }
    for (Repeater& x : repeaters) {
      if (!next_into(&x.name, &x.length, &x.at_end)) return false;
    }
  }
  return true;
}

long Responder::check_set(const netsnmp_pdu& request, long* error_index) const {
  // RFC 3416 4.2.5: every binding is checked before any is applied, and the
  // first refusal names its binding.
  long index = 0;
  for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable) {
    ++index;
    const Cell* cell = cells_->find(var->name, var->name_length);
    long status = SNMP_ERR_NOERROR;
    if (cell == nullptr || !cell->writable) {
      status = SNMP_ERR_NOTWRITABLE;
    } else if (var->type != ASN_INTEGER || var->val.integer == nullptr) {
      status = SNMP_ERR_WRONGTYPE;
    } else if (std::count(cell->refused.begin(), cell->refused.end(), *var->val.integer) > 0) {
      status = SNMP_ERR_WRONGVALUE;
    }
    if (status != SNMP_ERR_NOERROR) {
      *error_index = index;
      return status;
    }
  }
  *error_index = 0;
  return SNMP_ERR_NOERROR;
}

void Responder::apply_set(const netsnmp_pdu& request) {
  for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable) {
    Cell* cell = cells_->find(var->name, var->name_length);
    assert(cell != nullptr && cell->writable);  // check_set said so
    long value = *var->val.integer;
    cell->value.assign(reinterpret_cast<const char*>(&value), sizeof value);
  }
}

size_t Responder::answer(const netsnmp_pdu& request, const Envelope& envelope, size_t limit,
                         netsnmp_pdu* response) {
  Bindings out(response);
  long status = SNMP_ERR_NOERROR, index = 0;
  bool whole = true;
  switch (request.command) {
    case SNMP_MSG_GET: get(request, &out); break;
    case SNMP_MSG_GETNEXT: get_next(request, &out); break;
    case SNMP_MSG_GETBULK: whole = get_bulk(request, envelope, limit, &out); break;
    case SNMP_MSG_SET:
      status = check_set(request, &index);
      // A SET is answered with the bindings it carried, applied or not.
      for (const netsnmp_variable_list* var = request.variables; var; var = var->next_variable) {
        std::string value;
        if (var->val.string != nullptr) {
          value.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        }
        out.add(var->name, var->name_length, var->type, &value);
      }
      break;
    default: assert(false && "the caller passes requests only");
  }
  response->errstat = status;
  response->errindex = index;
  size_t size = envelope.message_size(out.octets(), status, index);
  if (size > limit || (!whole && refuse_bulk_over_limit_)) {
    // RFC 3416 4.2.1 (and the same step of 4.2.2, 4.2.5): tooBig, error
    // index 0, no bindings.
    out.clear();
    whole = true;  // refused rather than cut
    response->errstat = SNMP_ERR_TOOBIG;
    response->errindex = 0;
    size = envelope.message_size(0, SNMP_ERR_TOOBIG, 0);
    ++counters_.too_big;
    if (size > limit) {
      ++counters_.dropped;
      return 0;
    }
  }
  // Applied only once its answer is sure to leave: a SET answered tooBig
  // changes nothing.
  if (request.command == SNMP_MSG_SET && status == SNMP_ERR_NOERROR) apply_set(request);
  if (!whole) ++counters_.truncated;
  ++counters_.answers;
  counters_.cells += out.count();
  return size;
}

}  // namespace ap
