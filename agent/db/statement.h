// One statement of the agent, following the conventions every database
// operation keeps: each statement gets its own handle on db_conn, and a
// failed step prints the driver's diagnostics under a caption ("Error <step>
// (<operation>).") and the operation goes on with its next step; nothing
// here ends the process. Once the connection is lost (database_lost in
// diagnostics.h) every step fails at once and prints nothing.
//
// A statement is either executed directly from a text with its values in it
// (execute), or prepared once from a text with '?' markers and run many
// times with its values bound as parameters (prepare, set_text / set_long,
// run): then a value of any length goes as it stands, with nothing to quote,
// the text is parsed once however often it runs, and each marker is bound
// once (again only when its value's buffer had to move).
#ifndef QUORVANE_AGENT_DB_STATEMENT_H_
#define QUORVANE_AGENT_DB_STATEMENT_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // SQLPrepare of a text whose values are '?' markers. A failure prints the
  // caption; every later run then fails and prints its own.
  bool prepare(const char* sql, const char* caption);
  // The value of marker `number` (counted from 1) for the runs that follow:
  // a text up to its first zero byte, or a number.
  void set_text(SQLUSMALLINT number, std::string_view value);
  void set_long(SQLUSMALLINT number, int32_t value);
  // A number, or NULL when there is none.
  void set_long(SQLUSMALLINT number, std::optional<int32_t> value);
  // SQLExecute of the prepared text with every marker's value; anything but
  // SQL_SUCCESS prints the caption and returns false.
  bool run(const char* caption);
  // As run, for a statement that may change no row (a searched UPDATE or
  // DELETE, whose driver then answers SQL_NO_DATA): that is no failure here.
  // *changed takes the number of rows changed.
  bool run_changing(const char* caption, SQLLEN* changed);
  // Ends a query's result set, so that the statement can run again.
  void close_cursor();

 private:
  struct Parameter {
    bool is_text = false;
    bool is_null = false;
    std::string text;
    SQLINTEGER number = 0;
    SQLLEN indicator = 0;
    // What the driver was last given for this marker; a binding stays valid
    // while the value's buffer neither moves nor changes its kind.
    const void* bound_value = nullptr;
    const SQLLEN* bound_indicator = nullptr;
    size_t bound_capacity = 0;
    bool bound_as_text = false;
  };
  Parameter& parameter(SQLUSMALLINT number);
  void bind(SQLUSMALLINT number, Parameter* p);
  SQLRETURN bind_and_execute();

  const char* operation_;
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  bool allocated_ = false;
  bool release_ = true;
  std::vector<Parameter> parameters_;  // marker n is parameters_[n - 1]
};

// Runs a statement that returns no rows with the full pattern: allocate,
// execute (caption on failure), free.
void run_statement(const char* operation, const std::string& sql, const char* execute_caption);

#endif  // QUORVANE_AGENT_DB_STATEMENT_H_
