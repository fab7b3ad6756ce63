// One statement of the agent, following the conventions every database
// operation keeps: the text is executed directly, each statement gets its
// own handle on db_conn, and a failed step prints the driver's diagnostics
// under a caption ("Error <step> (<operation>).") and the operation goes on
// with its next step; nothing here ends the process.
#ifndef QUORVANE_AGENT_DB_STATEMENT_H_
#define QUORVANE_AGENT_DB_STATEMENT_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>

// One statement handle on db_conn, freed when the object goes away.
// Allocation and freeing failures print "Error allocating stmt (<op>)." and
// "Error freeing stmt (<op>).". A failed allocation leaves a null handle, so
// the later steps fail and print their own captions with the header alone.
class Statement {
 public:
  explicit Statement(const char* operation);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool allocated() const { return allocated_; }
  // For operations that stop at a failed allocation: no freeing step (and
  // so no freeing caption) follows.
  void skip_release() { release_ = false; }
  // SQLExecDirect; anything but SQL_SUCCESS prints the caption, returns false.
  bool execute(const std::string& sql, const char* caption);
  // SQLFetch; true while it yields a row (SQL_SUCCESS or _WITH_INFO).
  bool fetch();
  // SQLGetData of a column. Texts go through a zero-filled buffer of the given
  // size, so they arrive cut to size - 1 bytes and end at a zero byte; NULL
  // yields an empty text. Numbers keep their value on NULL.
  std::string get_text(SQLUSMALLINT column, size_t buffer_size);
  void get_long(SQLUSMALLINT column, int32_t* value);
  void get_short(SQLUSMALLINT column, int16_t* value);

 private:
  const char* operation_;
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  bool allocated_ = false;
  bool release_ = true;
};

// Runs a statement that returns no rows with the full pattern: allocate,
// execute (caption on failure), free.
void run_statement(const char* operation, const std::string& sql, const char* execute_caption);

#endif  // QUORVANE_AGENT_DB_STATEMENT_H_
