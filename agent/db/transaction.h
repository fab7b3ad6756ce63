// The writes of one operation in one transaction instead of one each.
//
// The connection normally commits every statement on its own, which costs a
// commit (a write to disk) per statement. Inside a Transaction it does not:
// what the statements write takes effect together when the object goes away.
// A statement that fails is undone alone (Firebird undoes a failed statement
// and keeps the transaction) and is reported as it always is, so the others
// still take effect. Statements used inside must be released before the
// Transaction ends.
#ifndef QUORVANE_AGENT_DB_TRANSACTION_H_
#define QUORVANE_AGENT_DB_TRANSACTION_H_

class Transaction {
 public:
  // Leaves auto-commit mode on db_conn. When that fails ("Error starting
  // transaction (<operation>)."), every statement commits on its own as
  // before.
  explicit Transaction(const char* operation);
  // Commits and returns to auto-commit mode. A failed commit prints "Error
  // committing transaction (<operation>)." and rolls back: the writes of
  // the whole transaction are lost, as each would be had it failed.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  const char* operation_;
  bool started_ = false;
};

#endif  // QUORVANE_AGENT_DB_TRANSACTION_H_
