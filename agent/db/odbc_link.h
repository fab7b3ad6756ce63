// The process's one ODBC connection, the statement conventions every database
// operation follows, the driver's diagnostics and the database log.
//
// Conventions: statements are built as text (single quotes of text values
// doubled, never executed cut short), each gets its own handle, and the
// connection stays in auto-commit mode. A failed step prints the driver's
// diagnostics under a caption ("Error <step> (<operation>).") and the
// operation goes on with its next step; nothing here ends the process.
#ifndef QUORVANE_AGENT_DB_ODBC_LINK_H_
#define QUORVANE_AGENT_DB_ODBC_LINK_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

extern SQLHENV db_env;
extern SQLHDBC db_conn;

// The four connection values: environment (QUORVANE_DB_DRIVER, _NAME, _USER,
// _PASSWORD), then ../conf/quorvaneagent.conf, then the defaults.
struct connection_settings {
  std::string driver;
  std::string dbname;
  std::string user;
  std::string password;
};
connection_settings load_connection_settings();

// "DRIVER=...;DBNAME=...;UID=...;PWD=..." built whole; a value that ODBC
// would misread (a ';', braces, blanks at its ends) is put in braces.
std::string build_connection_string(const connection_settings& settings);

// Allocates the environment and the connection and connects. 1 on success;
// 0 after printing the diagnostics under "SQLDriverConnect".
int odbc_connect(SQLHENV* env, SQLHDBC* conn);
// Disconnects and releases both handles; nothing is checked.
void odbc_disconnect(SQLHENV env, SQLHDBC conn);

// Header line on standard error, then every diagnostic record of the handle
// on standard output; a message cut to 255 characters ends the listing.
void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type);

// printf into a string that is always built whole.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A text value for a quoted SQL literal: ends at its first zero byte, and
// every single quote is doubled.
std::string sql_quote(std::string_view text);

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

// Inserts one logs row with the current time and the text.
void write_log_db_entry(std::string_view text);

// Joins the pieces in order with nothing between them and logs the result;
// no pieces, no row.
void log_to_db(std::initializer_list<std::string_view> pieces);

#endif  // QUORVANE_AGENT_DB_ODBC_LINK_H_
