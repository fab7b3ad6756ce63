// The writes of one operation in one transaction instead of one each.
//
// The connection normally commits every statement on its own, which costs a
// commit (a write to disk) per statement. Inside a Transaction it does not:
// what the statements write takes effect together at commit() or when the
// object goes away. A statement that fails is undone alone (Firebird undoes
// a failed statement and keeps the transaction) and is reported as it always
// is, so the others still take effect. Statements used inside must be
// released before the Transaction ends.
//
// Transactions nest: one begun while another is open adds its writes to the
// outer one and commits nothing itself, so that an operation that commits
// its own writes can be part of a larger whole that must take effect
// together or not at all (a spooled cycle and its mark). Single-threaded.
#ifndef QUORVANE_AGENT_DB_TRANSACTION_H_
#define QUORVANE_AGENT_DB_TRANSACTION_H_

class Transaction {
 public:
  // Leaves auto-commit mode on db_conn. When that fails ("Error starting
  // transaction (<operation>)."), every statement commits on its own as
  // before.
  explicit Transaction(const char* operation);
  // Commits unless commit() or rollback() did, and returns to auto-commit
  // mode.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits now. A failed commit prints "Error committing transaction
  // (<operation>)." and rolls back: the writes of the whole transaction are
  // lost, as each would be had it failed. True when the writes took effect
  // (for a nested transaction: nothing failed yet; the outer one decides).
  bool commit();
  // Undoes every write of the transaction (of the outer one when nested).
  void rollback();
  // Whether the transaction could be started: false means its statements
  // committed one by one as they ran.
  bool started() const { return started_; }

 private:
  const char* operation_;
  bool started_ = false;
  bool nested_ = false;
  bool ended_ = false;
};

#endif  // QUORVANE_AGENT_DB_TRANSACTION_H_
