#include "agent/snmp/client_table.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/answer_size.h"
#include "agent/snmp/client_cells.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "core/values.h"

namespace {

constexpr char kClientTableRoot[] = ".1.3.6.1.4.1.9.9.273.1.3.1";
// The details columns, name then address, asked in this order.
constexpr const char* kDetailsColumns[] = {".1.3.6.1.4.1.9.9.273.1.2.1.1.13",
                                           ".1.3.6.1.4.1.9.9.273.1.2.1.1.16"};
constexpr oid kNameColumn = 13;
constexpr oid kAddressColumn = 16;

// The size of a cell assumed before any has been seen: a row index with an
// SSID of 32 octets (the longest IEEE 802.11 allows) and a 32-bit value.
constexpr size_t kFirstCellSize = 2 + 2 + 14 + 2 + 1 + 32 + 12 + 7;
// The name length assumed for a client's details before any has been read.
constexpr size_t kFirstNameLength = 32;
// An IPv4 address value: four octets.
constexpr size_t kAddressValueSize = 2 + 4;

bool is_exception(u_char type) {
  return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

std::string address_text(const u_char* octets, size_t length) {
  unsigned byte[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < length && octets != nullptr; ++i) byte[i] = octets[i];
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", byte[0], byte[1], byte[2], byte[3]);
  return text;
}

// How a details request ended.
enum class DetailsOutcome {
  kAnswered,       // every client asked has its details
  kStopped,        // a failure was reported: no later client is asked
  kTooBig,         // a batch was refused as too big: ask its halves
  kRetryOneByOne,  // a batch was refused otherwise: ask its clients singly
};

// Stores one answered variable of a client. False after writing the type
// error row: a client that left since the walk answers noSuchInstance.
bool store_details_variable(const netsnmp_variable_list* var, node_entry* client) {
  if (var->type != ASN_OCTET_STR) {
    log_to_db(
        {"SNMP data type is incorrect for \"", object_id_text(var->name, var->name_length), "\"."});
    return false;
  }
  if (var->name_length <= kColumnAt) return true;
  const u_char* octets = var->val.string;
  size_t length = octets != nullptr ? var->val_len : 0;
  if (var->name[kColumnAt] == kNameColumn) {
    or_exit_out_of_memory(kOutOfMemoryClientDetails,
                          [&] { client->clientname = octets_until_zero(octets, length); });
  } else if (var->name[kColumnAt] == kAddressColumn) {
    or_exit_out_of_memory(kOutOfMemoryClientDetails,
                          [&] { client->clientipaddress = address_text(octets, length); });
  }
  return true;
}

size_t count_variables(const netsnmp_pdu* pdu) {
  size_t n = 0;
  for (const netsnmp_variable_list* var = pdu->variables; var != nullptr; var = var->next_variable)
    ++n;
  return n;
}

// The details query of one access point: its clients in asking order, the
// identifiers of their two cells and the bytes their answers take.
class DetailsQuery {
 public:
  DetailsQuery(std::vector<node_entry*> clients, netsnmp_session* session, AnswerBudget* budget)
      : clients_(std::move(clients)), session_(session), budget_(budget) {
    or_exit_out_of_memory(kOutOfMemoryClientDetails,
                          [&] { answered_bytes_.assign(clients_.size(), 0); });
  }

  int run() {
    parse_identifiers();
    size_t first = 0;
    while (first < clients_.size()) {
      size_t last = batch_end(first);
      if (ask_splitting(first, last) != DetailsOutcome::kAnswered) return 0;
      first = last;
    }
    return 1;
  }

 private:
  // Parses the clients' identifiers up front, up to the first suffix that
  // does not parse (no cell of the walk gives one); that one is reported
  // when its client's turn comes, after the clients before it were asked,
  // as it always was.
  void parse_identifiers() {
    or_exit_out_of_memory(kOutOfMemoryClientDetails, [&] {
      starts_.reserve(clients_.size() * std::size(kDetailsColumns) + 1);
      // All at once: grown piecemeal, the thousands of identifiers of a
      // large access point would be copied again at every growth, on
      // memory touched for the first time at each.
      auto dots = [](std::string_view text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
      };
      size_t per_client = 0;
      for (const char* column : kDetailsColumns) per_client += dots(column);
      size_t subidentifiers = 0;
      for (const node_entry* client : clients_) {
        subidentifiers += per_client + std::size(kDetailsColumns) * dots(client->oid_suffix);
      }
      ids_.reserve(subidentifiers);
      starts_.push_back(0);
      for (size_t i = 0; i < clients_.size() && unparsed_ == SIZE_MAX; ++i) {
        for (const char* column : kDetailsColumns) {
          std::string text = std::string(column) + clients_[i]->oid_suffix;
          ObjectId id;
          if (!parse_object_id(text.c_str(), &id)) {
            unparsed_ = i;
            unparsed_text_ = text;
            break;
          }
          ids_.insert(ids_.end(), id.ids, id.ids + id.length);
          starts_.push_back(ids_.size());
        }
      }
    });
  }

  // Identifier v: client v / 2's name (v even) or address (v odd).
  const oid* identifier(size_t v) const { return ids_.data() + starts_[v]; }
  size_t identifier_length(size_t v) const { return starts_[v + 1] - starts_[v]; }

  // The bytes one client's answer takes: both identifiers as asked, the
  // address at its size and the name at the longest of the last answer.
  size_t client_size(size_t i) const {
    return varbind_size(oid_size(identifier(2 * i), identifier_length(2 * i)),
                        tlv_size(name_length_)) +
           varbind_size(oid_size(identifier(2 * i + 1), identifier_length(2 * i + 1)),
                        kAddressValueSize);
  }
  // The end of the next batch from `first`: as many clients as one answer
  // within the limit holds, at least one; a client whose identifiers did not
  // parse ends a batch, so that it is met alone.
  size_t batch_end(size_t first) const {
    if (first == unparsed_) return first + 1;
    size_t last = first + 1;
    size_t bytes = client_size(first);
    while (last < clients_.size() && last != unparsed_) {
      size_t more = client_size(last);
      if (!budget_->fits(bytes + more)) break;
      bytes += more;
      ++last;
    }
    return last;
  }

  // Asks the clients [first, last); a batch refused as too big is asked
  // again in halves (each of which may be halved again), a batch refused
  // otherwise one client at a time.
  DetailsOutcome ask_splitting(size_t first, size_t last) {
    switch (ask(first, last)) {
      case DetailsOutcome::kAnswered: return DetailsOutcome::kAnswered;
      case DetailsOutcome::kStopped: return DetailsOutcome::kStopped;
      case DetailsOutcome::kTooBig: {
        size_t middle = first + (last - first) / 2;
        if (ask_splitting(first, middle) != DetailsOutcome::kAnswered ||
            ask_splitting(middle, last) != DetailsOutcome::kAnswered) {
          return DetailsOutcome::kStopped;
        }
        // The halves tell what the refused answer took. Only an answer within
        // the limit shows that the access point's own limit is lower; a
        // longer one came from names longer than those of the last answer.
        size_t refused = 0;
        for (size_t i = first; i < last; ++i) refused += answered_bytes_[i];
        if (budget_->fits(refused)) budget_->lower_after_too_big(refused);
        return DetailsOutcome::kAnswered;
      }
      case DetailsOutcome::kRetryOneByOne:
        for (size_t i = first; i < last; ++i) {
          if (ask(i, i + 1) != DetailsOutcome::kAnswered) return DetailsOutcome::kStopped;
        }
        return DetailsOutcome::kAnswered;
    }
    return DetailsOutcome::kStopped;
  }

  // Asks for the details of the clients [first, last) in one GET, two
  // variables per client in request order. A single client is handled as the
  // query always handled one: its variables are stored by their column
  // whatever their number, and any failure is reported and stops the query.
  // A batch that the access point refuses as a whole (no answer, a failed
  // exchange, an error status, or an answer that does not carry exactly the
  // variables asked) reports nothing and is asked again in smaller parts,
  // so that every failure is met, and reported, as it would be alone.
  DetailsOutcome ask(size_t first, size_t last) {
    const size_t clients = last - first;
    assert(clients >= 1);
    if (first == unparsed_) {
      snmp_perror(unparsed_text_.c_str());
      close_ap_session(session_);
      return DetailsOutcome::kStopped;
    }
    PduPtr request = new_request(SNMP_MSG_GET);
    for (size_t v = first * 2; v < last * 2; ++v)
      snmp_add_null_var(request.get(), identifier(v), identifier_length(v));

    PduPtr response;
    if (clients > 1) {
      // No answer at all is a refusal as well: an answer too large for one
      // datagram (long names) may be dropped rather than refused with tooBig.
      // Asked singly, an access point that stopped answering is met, and
      // reported, at its first client.
      if (send_request(session_, std::move(request), &response) != STAT_SUCCESS)
        return DetailsOutcome::kRetryOneByOne;
      if (response->errstat == SNMP_ERR_TOOBIG) return DetailsOutcome::kTooBig;
      if (response->errstat != SNMP_ERR_NOERROR ||
          count_variables(response.get()) != clients * std::size(kDetailsColumns)) {
        return DetailsOutcome::kRetryOneByOne;
      }
    } else {
      // A timeout is reported by the exchange; an access point that stopped
      // answering would cost every later request the full wait as well.
      Exchange outcome = exchange(session_, std::move(request), &response);
      if (outcome == Exchange::kTimedOut) return DetailsOutcome::kStopped;
      if (outcome == Exchange::kFailed || response->errstat != SNMP_ERR_NOERROR) {
        snmp_sess_perror("snmpget", session_);
        std::fputs("SNMP STAT_ERROR\n", stderr);
        return DetailsOutcome::kStopped;
      }
    }

    // The answer's variables stand in request order: the i-th belongs to the
    // (i / 2)-th client of the batch. The next batch is sized by this
    // answer's longest name.
    size_t longest_name = 0;
    size_t client_answer_bytes = 0;
    size_t position = 0;
    for (const netsnmp_variable_list* var = response->variables; var != nullptr;
         var = var->next_variable, ++position) {
      node_entry* client = clients_[first + (clients == 1 ? 0 : position / 2)];
      if (!store_details_variable(var, client)) return DetailsOutcome::kStopped;
      if (var->name_length > kColumnAt && var->name[kColumnAt] == kNameColumn)
        longest_name = std::max(longest_name, var->val_len);
      client_answer_bytes += varbind_size(oid_size(var->name, var->name_length), tlv_size(var->val_len));
      if (clients == 1 || position % 2 == 1) {
        answered_bytes_[first + (clients == 1 ? 0 : position / 2)] = client_answer_bytes;
        if (clients > 1) client_answer_bytes = 0;
      }
      // A client's details count as read once all of its variables were.
      if (clients > 1 && position % 2 == 1) client->details_read = true;
    }
    if (clients == 1) clients_[first]->details_read = true;
    name_length_ = longest_name;
    return DetailsOutcome::kAnswered;
  }

  std::vector<node_entry*> clients_;
  netsnmp_session* session_;
  AnswerBudget* budget_;
  // The parsed identifiers one after another; identifier v spans
  // [starts_[v], starts_[v + 1]) of ids_. Clients from unparsed_ on have none.
  std::vector<oid> ids_;
  std::vector<size_t> starts_;
  size_t unparsed_ = SIZE_MAX;  // the first client whose identifiers do not parse
  std::string unparsed_text_;
  size_t name_length_ = kFirstNameLength;
  // The bytes each answered client's two variables took.
  std::vector<size_t> answered_bytes_;
};

// The walk of the statistics table's stored columns, one cell after the
// other in identifier order, as GETBULK answers bring them: column by column,
// every column with the table's rows. Cells of columns that are not stored
// are not asked for: once the walk knows the table's rows (from column 1), an
// answer ends with the last row of a stored column that an unstored one
// follows, and the walk goes on at the next stored column.
//
// What an answer takes: in column 1 the identifiers of rows not seen yet are
// not known, and each cell is counted as large as the largest of the last
// answer (rows come in index order, so the next ones are alike). After
// column 1 every cell's identifier is known: its column and the index of its
// row, in row order; its value is counted at the largest its column has
// taken so far (a column holds one kind of figure: signal strengths take one
// octet, counters more), and at the largest of its type in a column not yet
// seen. A value larger than its column's so far can make an answer larger
// than asked for: an access point then cuts the GETBULK answer to fit its
// size (RFC 3416 4.2.3), and the walk goes on after its last cell, or it
// refuses it as tooBig, and the walk asks for half.
class ClientWalk {
 public:
  explicit ClientWalk(const ObjectId& root)
      : root_(root),
        start_(root),
        entry_bytes_(subidentifiers_size(root.ids + 2, root.length - 2) + 1 + 1) {
    assert(root.length > 2);
  }

  bool finished() const { return finished_; }
  // The identifier the next request starts after.
  const ObjectId& start() const { return start_; }

  // Repetitions for the next request: as many cells as `room` bytes hold
  // (at least one, at most `most` when that is above 0), and none past the last row of a stored column that an
  // unstored one follows (the last stored column's answer takes one cell
  // more, which shows where the table ends). 0 when the walk is to go on at
  // the next stored column. asked_bytes() then tells what the answer takes.
  long repetitions(size_t room, long most) {
    if (most <= 0) most = LONG_MAX;
    // A cell of an unstored column got into the last answer (a column with
    // fewer rows than column 1): the walk goes on at the next stored one.
    if (column_ != 0 && !is_stored_column(column_)) return 0;
    if (rows_ < 0) {
      long fit = std::min(most, std::max<long>(1, static_cast<long>(room / cell_size_)));
      asked_bytes_ = static_cast<size_t>(fit) * cell_size_;
      return fit;
    }
    long count = 0;
    size_t bytes = 0;
    oid column = column_;
    long row = cells_in_column_;
    while (count < most) {
      size_t cell = 0;
      if (row >= rows_) {
        if (is_stored_column(column + 1)) {
          ++column;
          row = 0;
          continue;
        }
        if (next_stored_column(column) != 0) break;
        // One cell past the last stored column shows where the table ends.
        cell = largest_row_cell(column);
        if (count > 0 && bytes + cell > room) break;
        bytes += cell;
        ++count;
        break;
      }
      cell = row_cell(column, row);
      if (count > 0 && bytes + cell > room) break;
      bytes += cell;
      ++count;
      ++row;
    }
    asked_bytes_ = bytes;
    return count;
  }
  // The bytes of bindings the answer to the last repetitions() takes at most.
  size_t asked_bytes() const { return asked_bytes_; }

  // Goes on at the next stored column, after a complete one.
  void skip_to_next_stored_column() {
    oid next = next_stored_column(column_);
    assert(next != 0 && "the last stored column ends the walk itself");
    start_.length = 0;
    for (size_t i = 0; i < root_.length; ++i) start_.ids[start_.length++] = root_.ids[i];
    start_.ids[start_.length++] = 1;  // the table entry
    start_.ids[start_.length++] = next;
    enter_column(next);
  }

  // Examines an answer's variables in the order received. Every variable is
  // looked at even once the walk is over, so that all in-table cells of the
  // last answer are stored. Returns the bytes the answer's bindings took.
  size_t take(const netsnmp_variable_list* variables) {
    size_t largest = 0;
    size_t bindings = 0;
    for (const netsnmp_variable_list* var = variables; var != nullptr; var = var->next_variable) {
      if (var->name_length < root_.length ||
          snmp_oid_compare(var->name, root_.length, root_.ids, root_.length) != 0) {
        finished_ = true;
        continue;
      }
      if (is_exception(var->type)) {
        finished_ = true;
        continue;
      }
      // An identifier that does not grow would repeat the walk's ground.
      if (snmp_oid_compare(start_.ids, start_.length, var->name, var->name_length) >= 0) {
        finished_ = true;
      }
      if (var->next_variable == nullptr) {
        start_.length = std::min<size_t>(var->name_length, MAX_OID_LEN);
        std::copy(var->name, var->name + start_.length, start_.ids);
      }
      const size_t value = value_size(var);
      const size_t cell = varbind_size(oid_size(var->name, var->name_length), value);
      bindings += cell;
      largest = std::max(largest, cell);
      if (var->name_length > kColumnAt) {
        or_exit_out_of_memory(kOutOfMemory, [&] {
          size_t& column_value = value_sizes_[var->name[kColumnAt]];
          column_value = std::max(column_value, value);
        });
      }
      take_cell(var);
    }
    if (largest != 0) cell_size_ = largest;
    return bindings;
  }

  // The most the cell after the last one taken can take, its value at the
  // largest of any 32-bit type; 0 when its identifier is not known yet (in
  // column 1, or past the table's stored columns).
  size_t next_cell_bound() const {
    if (rows_ < 0 || column_ == 0 || !is_stored_column(column_)) return 0;
    oid column = column_;
    long row = cells_in_column_;
    if (row >= rows_) {
      if (!is_stored_column(column + 1)) return 0;
      ++column;
      row = 0;
    }
    return varbind_size(tlv_size(identifier_bytes(column, row)), kLargest32BitValue);
  }

 private:
  void enter_column(oid column) {
    // Column 1 gives the table's rows; every later column has as many.
    if (column_ == 1 && column != 1) rows_ = cells_in_column_;
    column_ = column;
    cells_in_column_ = 0;
  }

  void take_cell(const netsnmp_variable_list* var) {
    if (var->name_length <= kColumnAt) {
      store_client_varbind(var);
      return;
    }
    oid column = var->name[kColumnAt];
    if (column != column_) enter_column(column);
    ++cells_in_column_;
    if (column == 1 && var->name_length > kInterfaceAt) {
      or_exit_out_of_memory(kOutOfMemory, [&] {
        index_bytes_.push_back(
            subidentifiers_size(var->name + kInterfaceAt, var->name_length - kInterfaceAt));
      });
    }
    if (is_stored_column(column)) {
      store_client_varbind(var);
    } else if (next_stored_column(column) == 0) {
      // Nothing after the last stored column is stored.
      finished_ = true;
    }
  }

  // The bytes of the contents of the identifier of a column's cell in a row.
  size_t identifier_bytes(oid column, long row) const {
    size_t index = static_cast<size_t>(row) < index_bytes_.size()
                       ? index_bytes_[static_cast<size_t>(row)]
                       : largest_index_bytes();
    return entry_bytes_ + subidentifiers_size(&column, 1) + index;
  }
  // The bytes a value of the column is counted at.
  size_t column_value_size(oid column) const {
    auto seen = value_sizes_.find(column);
    return seen != value_sizes_.end() ? seen->second : kLargest32BitValue;
  }
  // The bytes of the cell of a column and row.
  size_t row_cell(oid column, long row) const {
    return varbind_size(tlv_size(identifier_bytes(column, row)), column_value_size(column));
  }
  size_t largest_row_cell(oid column) const {
    return varbind_size(
        tlv_size(entry_bytes_ + subidentifiers_size(&column, 1) + largest_index_bytes()),
        column_value_size(column));
  }
  size_t largest_index_bytes() const {
    size_t largest = 0;
    for (size_t bytes : index_bytes_) largest = std::max(largest, bytes);
    return largest;
  }

  const ObjectId root_;
  ObjectId start_;
  // The contents of the root's identifier with the table entry (1): the
  // first two sub-identifiers share one byte.
  const size_t entry_bytes_;
  bool finished_ = false;
  size_t cell_size_ = kFirstCellSize;  // a cell of column 1 not seen yet
  std::map<oid, size_t> value_sizes_;  // the largest value of each column so far
  size_t asked_bytes_ = 0;
  std::vector<size_t> index_bytes_;  // of each row, from column 1
  oid column_ = 0;                   // the column of the last cell taken
  long cells_in_column_ = 0;         // cells taken of that column
  long rows_ = -1;                   // the table's rows, once column 1 is over
};

}  // namespace

int walk_client_table(ap_entry* ap, netsnmp_session* session) {
  ObjectId root;
  if (!parse_object_id(kClientTableRoot, &root)) {
    snmp_perror(kClientTableRoot);
    return 0;
  }

  AnswerBudget budget(ap, session);
  ClientWalk walk(root);
  long too_big_cap = 0;  // after a tooBig: at most half of the refused request
  while (!walk.finished()) {
    long repetitions = walk.repetitions(budget.room(), too_big_cap);
    if (repetitions == 0) {
      walk.skip_to_next_stored_column();
      continue;
    }
    PduPtr request = new_request(SNMP_MSG_GETBULK);
    request->non_repeaters = 0;
    request->max_repetitions = repetitions;
    snmp_add_null_var(request.get(), walk.start().ids, walk.start().length);

    PduPtr response;
    Exchange outcome = exchange(session, std::move(request), &response);
    if (outcome == Exchange::kTimedOut) break;
    if (outcome == Exchange::kFailed) {
      log_to_db({"SNMP bulk walk: No Response from ", peer_name(session)});
      break;
    }
    // An answer too big for the access point: the same cells in smaller
    // answers. A single cell too big cannot be asked for in less.
    if (response->errstat == SNMP_ERR_TOOBIG && repetitions > 1) {
      budget.lower_after_too_big(walk.asked_bytes());
      too_big_cap = repetitions / 2;
      continue;
    }
    too_big_cap = 0;
    if (response->errstat != SNMP_ERR_NOERROR) {
      if (response->errstat != SNMP_ERR_NOSUCHNAME) {
        log_to_db({"Error in packet.\nReason: ", snmp_errstring(response->errstat)});
      }
      break;
    }
    // Nothing in the answer would move the walk on: asking again would get
    // the same answer for ever.
    if (response->variables == nullptr) break;
    size_t bindings = walk.take(response->variables);
    // An answer cut short although the next cell would have fitted within
    // the limit even at its largest: the access point's own limit is lower,
    // and the answer shows where. One cut far below the limit (less than
    // half of it) more likely shows a cap on repetitions than a size.
    if (!walk.finished() && count_variables(response.get()) < static_cast<size_t>(repetitions)) {
      size_t next = walk.next_cell_bound();
      if (next != 0 && budget.fits(bindings + next) && 2 * bindings >= budget.room()) {
        budget.lower_to_cut_answer(bindings);
      }
    }
  }
  return 1;
}

// The clients are those of the access point behind the session; the record
// holds the maximum message size the requests keep to.
int get_client_details(ap_entry* ap, netsnmp_session* session) {
  if (node_count == 0) return 1;
  // In asking order: from the cursor on, following the ring.
  std::vector<node_entry*> clients;
  or_exit_out_of_memory(kOutOfMemoryClientDetails, [&] {
    node_entry* client = node_list;
    for (int32_t i = 0; i < node_count && client != nullptr; ++i, client = client->next)
      clients.push_back(client);
  });
  AnswerBudget budget(ap, session);
  return DetailsQuery(std::move(clients), session, &budget).run();
}
