// What the driver and the database can do: SQLGetInfo and SQLGetFunctions.
#include <cstdio>
#include <cstring>

#include "odbc_driver/driver.h"
#include "odbc_driver/fb_info.h"

using namespace qodbc;

namespace {

// The entry points this driver implements.
const SQLUSMALLINT kFunctions[] = {
    SQL_API_SQLALLOCHANDLE,   SQL_API_SQLFREEHANDLE,     SQL_API_SQLSETENVATTR,
    SQL_API_SQLGETENVATTR,    SQL_API_SQLCONNECT,        SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLDISCONNECT,    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR,
    SQL_API_SQLGETINFO,       SQL_API_SQLGETFUNCTIONS,   SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETDIAGFIELD,  SQL_API_SQLENDTRAN,        SQL_API_SQLNATIVESQL,
    SQL_API_SQLPREPARE,       SQL_API_SQLEXECUTE,        SQL_API_SQLEXECDIRECT,
    SQL_API_SQLFETCH,         SQL_API_SQLFETCHSCROLL,    SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLFREESTMT,      SQL_API_SQLMORERESULTS,    SQL_API_SQLROWCOUNT,
    SQL_API_SQLCANCEL,        SQL_API_SQLSETCURSORNAME,  SQL_API_SQLGETCURSORNAME,
    SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLDESCRIBECOL,    SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLBINDCOL,       SQL_API_SQLGETDATA,        SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLNUMPARAMS,     SQL_API_SQLDESCRIBEPARAM,  SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLGETSTMTATTR,   SQL_API_SQLTABLES,         SQL_API_SQLCOLUMNS,
    SQL_API_SQLGETTYPEINFO,
};

bool implemented(SQLUSMALLINT f) {
  for (SQLUSMALLINT g : kFunctions)
    if (g == f) return true;
  return false;
}

// Caches its answer in dbc.server_version, so Firebird is asked at most once per connection. When
// not connected, or when the request or the parse fails, the answer is empty and nothing is
// cached, so a later call asks again.
std::string server_version(Dbc& dbc) {
  if (!dbc.server_version.empty() || !dbc.connected()) return dbc.server_version;
  // A request of one item, so the answer should hold only the version item; parse_server_version
  // reads no further than sizeof buf.
  char item = isc_info_firebird_version;
  char buf[256];
  ISC_STATUS_ARRAY status;
  isc_database_info(status, &dbc.db, 1, &item, sizeof buf, buf);
  if (failed(status)) return "";
  std::string full;  // e.g. "LI-V3.0.11.33637 Firebird 3.0"
  // When parsing fails, dbc.server_version stays empty and that empty string is returned.
  if (parse_server_version(buf, sizeof buf, &full)) {
    // Takes the text between "-V" and the next space. For "LI-V3.0.11.33637 Firebird 3.0", v is 2
    // and the space is at 16, so the substring starts at 4 with length 12: "3.0.11.33637". Without
    // "-V" the whole text is scanned. Without a space after it, find gives npos and substr runs to
    // the end.
    size_t v = full.find("-V");
    std::string number =
        v == std::string::npos ? full : full.substr(v + 2, full.find(' ', v) - v - 2);
    // ODBC wants ##.##.#### and something after it.
    unsigned major = 0, minor = 0, release = 0;
    // Reads at most three numbers: "3.0.11.33637" gives 3, 0 and 11, and the fourth part is
    // ignored. Fields that do not scan stay 0, so a text with no digits gives "00.00.0000".
    sscanf(number.c_str(), "%u.%u.%u", &major, &minor, &release);
    char formatted[64];
    // The example becomes "03.00.0011 ". A number wider than its field is printed in full, and 64
    // bytes hold three full unsigned values. The trailing space separates the number from the full
    // text appended next.
    snprintf(formatted, sizeof formatted, "%02u.%02u.%04u ", major, minor, release);
    // The result is "03.00.0011 LI-V3.0.11.33637 Firebird 3.0".
    dbc.server_version = formatted + full;
  }
  return dbc.server_version;
}

}  // namespace

extern "C" {

// The connection handle is only checked and locked; the answer comes from kFunctions alone and
// does not depend on whether the connection is open.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc&) -> SQLRETURN {
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
      // ODBC 3 bitmap: function f sets bit f & 15 of word f >> 4. For example, id 1001 sets bit 9
      // of word 62. supported must hold SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words, since all of them
      // are cleared first.
      memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
      for (SQLUSMALLINT f : kFunctions)
        supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 0xf));
    } else if (function == SQL_API_ALL_FUNCTIONS) {
      // ODBC 2 form: one flag per id in a 100-entry array. Ids of 100 and above, such as
      // SQL_API_SQLALLOCHANDLE, cannot be shown this way and are skipped.
      memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
      for (SQLUSMALLINT f : kFunctions)
        if (f < 100) supported[f] = SQL_TRUE;
    } else {
      *supported = implemented(function) ? SQL_TRUE : SQL_FALSE;
    }
    // Any other id is a single query, answered SQL_TRUE only when it appears in kFunctions.
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT info_type, SQLPOINTER value,
                             SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    // String answers go through put_string. When it returns false the result is
    // SQL_SUCCESS_WITH_INFO, with whatever it added to dbc.diag.
    auto text = [&](const std::string& t) -> SQLRETURN {
      return put_string(t, static_cast<SQLCHAR*>(value), buffer_length, string_length, &dbc.diag)
                 ? SQL_SUCCESS
                 : SQL_SUCCESS_WITH_INFO;
    };
    // Two-byte answers ignore buffer_length. A null value pointer still gets the length reported.
    auto u16 = [&](SQLUSMALLINT v) -> SQLRETURN {
      if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = v;
      if (string_length != nullptr) *string_length = sizeof v;
      return SQL_SUCCESS;
    };
    // Four-byte answers follow the same rules as u16, reporting a length of 4.
    auto u32 = [&](SQLUINTEGER v) -> SQLRETURN {
      if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = v;
      if (string_length != nullptr) *string_length = sizeof v;
      return SQL_SUCCESS;
    };
    // All answers are constants except five that read the connection: DBMS_VER, SERVER_NAME,
    // DATABASE_NAME, USER_NAME and DATA_SOURCE_READ_ONLY.
    switch (info_type) {
      // The driver.
      case SQL_DRIVER_NAME: return text("libquorvaneodbc.so");
      case SQL_DRIVER_VER: return text("01.00.0000");
      case SQL_DRIVER_ODBC_VER: return text("03.00");
      case SQL_ODBC_VER: return text("03.00.0000");
      case SQL_ODBC_INTERFACE_CONFORMANCE: return u32(SQL_OIC_CORE);
      case SQL_ODBC_API_CONFORMANCE: return u16(SQL_OAC_LEVEL1);
      case SQL_ODBC_SQL_CONFORMANCE: return u16(SQL_OSC_CORE);
      case SQL_ODBC_SAG_CLI_CONFORMANCE: return u16(SQL_OSCC_COMPLIANT);
      case SQL_XOPEN_CLI_YEAR: return text("1995");
      case SQL_SQL_CONFORMANCE: return u32(SQL_SC_SQL92_ENTRY);
      case SQL_ASYNC_MODE: return u32(SQL_AM_NONE);
      case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: return u32(0);
      case SQL_GETDATA_EXTENSIONS: return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
      case SQL_FILE_USAGE: return u16(SQL_FILE_NOT_SUPPORTED);
      case SQL_ROW_UPDATES: return text("N");
      case SQL_NEED_LONG_DATA_LEN: return text("N");
      case SQL_DESCRIBE_PARAMETER: return text("Y");
      case SQL_PARAM_ARRAY_ROW_COUNTS: return u32(SQL_PARC_NO_BATCH);
      case SQL_PARAM_ARRAY_SELECTS: return u32(SQL_PAS_NO_SELECT);
      case SQL_BATCH_SUPPORT:
      case SQL_BATCH_ROW_COUNT: return u32(0);
      case SQL_DATA_SOURCE_NAME: return text("");
      // The database and the connection.
      case SQL_DBMS_NAME: return text("Firebird");
      // May call Firebird on first use. It is empty before connecting or after a failed request.
      case SQL_DBMS_VER: return text(server_version(dbc));
      case SQL_SERVER_NAME: {
        // For "srv:/db/a.fdb" the colon is at 3, giving "srv". For "C:\db\a.fdb" the colon is at
        // 1, which is taken as a drive letter and gives "". A name with no colon also gives "".
        size_t colon = dbc.database_name.find(':');
        // "host:path" names a server; a bare path (or a drive letter) is local.
        return text(colon != std::string::npos && colon > 1 ? dbc.database_name.substr(0, colon)
                                                            : "");
      }
      case SQL_DATABASE_NAME: return text(dbc.database_name);
      case SQL_USER_NAME: return text(dbc.user_name);
      // Reflects options.read_only as currently set, which may change before or after connecting.
      case SQL_DATA_SOURCE_READ_ONLY: return text(dbc.options.read_only ? "Y" : "N");
      case SQL_ACCESSIBLE_TABLES: return text("N");
      case SQL_ACCESSIBLE_PROCEDURES: return text("N");
      case SQL_ACTIVE_ENVIRONMENTS: return u16(0);
      case SQL_MAX_DRIVER_CONNECTIONS: return u16(0);
      // For these limits, 0 means that no maximum is imposed.
      case SQL_MAX_CONCURRENT_ACTIVITIES: return u16(0);  // no limit on active statements
      case SQL_MULT_RESULT_SETS: return text("N");
      // "Y" fits auto-commit mode, where each execution runs its own transaction alongside other
      // open cursors on the same connection.
      case SQL_MULTIPLE_ACTIVE_TXN: return text("Y");
      // Transactions.
      case SQL_TXN_CAPABLE: return u16(SQL_TC_ALL);
      case SQL_DEFAULT_TXN_ISOLATION: return u32(SQL_TXN_READ_COMMITTED);
      case SQL_TXN_ISOLATION_OPTION:
        return u32(SQL_TXN_READ_COMMITTED | SQL_TXN_REPEATABLE_READ | SQL_TXN_SERIALIZABLE);
      // Cursors close on commit and on rollback. Dbc::end_transaction closes the cursors that ran
      // in the shared transaction before ending it.
      case SQL_CURSOR_COMMIT_BEHAVIOR:
      case SQL_CURSOR_ROLLBACK_BEHAVIOR: return u16(SQL_CB_CLOSE);
      // Cursors.
      case SQL_SCROLL_OPTIONS: return u32(SQL_SO_FORWARD_ONLY);
      case SQL_SCROLL_CONCURRENCY: return u32(SQL_SCCO_READ_ONLY);
      case SQL_FETCH_DIRECTION: return u32(SQL_FD_FETCH_NEXT);
      case SQL_CURSOR_SENSITIVITY: return u32(SQL_UNSPECIFIED);
      case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: return u32(SQL_CA1_NEXT);
      case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
        // The only select limit offered is the row cap kept in Stmt::max_rows.
        return u32(SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT);
      case SQL_STATIC_CURSOR_ATTRIBUTES1:
      case SQL_STATIC_CURSOR_ATTRIBUTES2:
      case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
      case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      case SQL_KEYSET_CURSOR_ATTRIBUTES2: return u32(0);
      case SQL_STATIC_SENSITIVITY:
      case SQL_LOCK_TYPES:
      case SQL_POS_OPERATIONS:
      case SQL_POSITIONED_STATEMENTS:
      case SQL_BOOKMARK_PERSISTENCE: return u32(0);
      case SQL_CONCAT_NULL_BEHAVIOR: return u16(SQL_CB_NULL);
      // SQL and names.
      case SQL_IDENTIFIER_QUOTE_CHAR: return text("\"");
      // Unquoted names are reported as upper case, while quoted names keep their case.
      case SQL_IDENTIFIER_CASE: return u16(SQL_IC_UPPER);
      case SQL_QUOTED_IDENTIFIER_CASE: return u16(SQL_IC_SENSITIVE);
      case SQL_SEARCH_PATTERN_ESCAPE: return text("\\");
      case SQL_SPECIAL_CHARACTERS: return text("$");
      case SQL_KEYWORDS: return text("");
      case SQL_LIKE_ESCAPE_CLAUSE: return text("Y");
      case SQL_CATALOG_NAME: return text("N");
      case SQL_CATALOG_NAME_SEPARATOR:
      case SQL_CATALOG_TERM:
      case SQL_SCHEMA_TERM: return text("");
      case SQL_TABLE_TERM: return text("table");
      case SQL_PROCEDURE_TERM: return text("procedure");
      case SQL_PROCEDURES: return text("Y");
      case SQL_CATALOG_LOCATION: return u16(0);
      case SQL_CATALOG_USAGE:
      case SQL_SCHEMA_USAGE: return u32(0);
      case SQL_COLUMN_ALIAS: return text("Y");
      case SQL_CORRELATION_NAME: return u16(SQL_CN_ANY);
      case SQL_EXPRESSIONS_IN_ORDERBY: return text("Y");
      case SQL_ORDER_BY_COLUMNS_IN_SELECT: return text("N");
      case SQL_GROUP_BY: return u16(SQL_GB_GROUP_BY_CONTAINS_SELECT);
      case SQL_NON_NULLABLE_COLUMNS: return u16(SQL_NNC_NON_NULL);
      case SQL_NULL_COLLATION: return u16(SQL_NC_LOW);
      case SQL_OUTER_JOINS: return text("Y");
      case SQL_OJ_CAPABILITIES:
        return u32(SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                   SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS);
      case SQL_UNION: return u32(SQL_U_UNION | SQL_U_UNION_ALL);
      case SQL_SUBQUERIES:
        return u32(SQL_SQ_CORRELATED_SUBQUERIES | SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN |
                   SQL_SQ_QUANTIFIED);
      case SQL_MAX_COLUMN_NAME_LEN:
      case SQL_MAX_TABLE_NAME_LEN:
      case SQL_MAX_IDENTIFIER_LEN:
      case SQL_MAX_CURSOR_NAME_LEN:
      case SQL_MAX_PROCEDURE_NAME_LEN:
      case SQL_MAX_USER_NAME_LEN: return u16(31);
      case SQL_MAX_SCHEMA_NAME_LEN:
      case SQL_MAX_CATALOG_NAME_LEN: return u16(0);
      case SQL_MAX_COLUMNS_IN_GROUP_BY:
      case SQL_MAX_COLUMNS_IN_ORDER_BY:
      case SQL_MAX_COLUMNS_IN_SELECT:
      case SQL_MAX_COLUMNS_IN_TABLE:
      case SQL_MAX_COLUMNS_IN_INDEX:
      case SQL_MAX_TABLES_IN_SELECT: return u16(0);
      case SQL_MAX_STATEMENT_LEN: return u32(65535);
      case SQL_MAX_ROW_SIZE: return u32(65535);
      case SQL_MAX_ROW_SIZE_INCLUDES_LONG: return text("N");
      // Equals Stmt::kMaxTextParameter, the longest text sent to Firebird as a parameter value.
      case SQL_MAX_CHAR_LITERAL_LEN: return u32(32767);
      case SQL_MAX_BINARY_LITERAL_LEN: return u32(32767);
      case SQL_MAX_INDEX_SIZE: return u32(0);
      case SQL_CONVERT_FUNCTIONS:
      case SQL_NUMERIC_FUNCTIONS:
      case SQL_STRING_FUNCTIONS:
      case SQL_SYSTEM_FUNCTIONS:
      case SQL_TIMEDATE_FUNCTIONS:
      case SQL_TIMEDATE_ADD_INTERVALS:
      case SQL_TIMEDATE_DIFF_INTERVALS: return u32(0);  // escape sequences are not rewritten
      case SQL_CONVERT_BIGINT:
      case SQL_CONVERT_BINARY:
      case SQL_CONVERT_BIT:
      case SQL_CONVERT_CHAR:
      case SQL_CONVERT_DATE:
      case SQL_CONVERT_DECIMAL:
      case SQL_CONVERT_DOUBLE:
      case SQL_CONVERT_FLOAT:
      case SQL_CONVERT_INTEGER:
      case SQL_CONVERT_LONGVARCHAR:
      case SQL_CONVERT_NUMERIC:
      case SQL_CONVERT_REAL:
      case SQL_CONVERT_SMALLINT:
      case SQL_CONVERT_TIME:
      case SQL_CONVERT_TIMESTAMP:
      case SQL_CONVERT_TINYINT:
      case SQL_CONVERT_VARBINARY:
      case SQL_CONVERT_VARCHAR:
      // No SQL_CONVERT_* type reports any conversion target.
      case SQL_CONVERT_LONGVARBINARY: return u32(0);
      case SQL_AGGREGATE_FUNCTIONS:
        return u32(SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT | SQL_AF_MAX |
                   SQL_AF_MIN | SQL_AF_SUM);
      case SQL_ALTER_TABLE: return u32(SQL_AT_ADD_COLUMN | SQL_AT_DROP_COLUMN);
      case SQL_DDL_INDEX: return u32(SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX);
      case SQL_DROP_TABLE: return u32(SQL_DT_DROP_TABLE);
      case SQL_DROP_VIEW: return u32(SQL_DV_DROP_VIEW);
      case SQL_CREATE_TABLE:
        return u32(SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT | SQL_CT_TABLE_CONSTRAINT);
      case SQL_CREATE_VIEW: return u32(SQL_CV_CREATE_VIEW);
      case SQL_INSERT_STATEMENT:
        return u32(SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED | SQL_IS_SELECT_INTO);
      case SQL_INDEX_KEYWORDS: return u32(SQL_IK_ASC | SQL_IK_DESC);
      case SQL_DATETIME_LITERALS:
        return u32(SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP);
      case SQL_SQL92_PREDICATES:
        return u32(SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_EXISTS | SQL_SP_IN |
                   SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_LIKE | SQL_SP_QUANTIFIED_COMPARISON);
      case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
        return u32(SQL_SRJO_CROSS_JOIN | SQL_SRJO_FULL_OUTER_JOIN | SQL_SRJO_INNER_JOIN |
                   SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN | SQL_SRJO_NATURAL_JOIN);
      case SQL_SQL92_VALUE_EXPRESSIONS:
        return u32(SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE | SQL_SVE_NULLIF);
      case SQL_SQL92_STRING_FUNCTIONS:
      case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS:
      case SQL_SQL92_DATETIME_FUNCTIONS:
      case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
      case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE:
      case SQL_SQL92_GRANT:
      case SQL_SQL92_REVOKE:
      case SQL_SQL92_ROW_VALUE_CONSTRUCTOR: return u32(0);
      // Unknown info types, including ones ODBC defines but this switch omits, fail with HY096 and
      // carry the number, e.g. "Information type out of range: 9999".
      default:
        dbc.diag.add("HY096", "Information type out of range: " + std::to_string(info_type));
        return SQL_ERROR;
    }
  });
}

}  // extern "C"
