// Connections: attaching to a Firebird database from a connection string or
// a DSN, transactions, connection attributes, SQLEndTran and disconnecting.
#include <dlfcn.h>

#include "odbc_driver/conn_string.h"
#include "odbc_driver/driver.h"

namespace qodbc {

namespace {

// The parameter block of a transaction with the connection's settings.
std::string transaction_parameters(const ConnectionOptions& o, bool read_only) {
  // Builds a Firebird transaction parameter block: the version byte, then one byte per option, for
  // isc_start_transaction.
  std::string tpb;
  tpb += static_cast<char>(isc_tpb_version3);
  // The transaction is read-only when the caller asks, as for statements prepared under
  // auto-commit, or when the connection's access mode is read-only.
  tpb += static_cast<char>(read_only || o.read_only ? isc_tpb_read : isc_tpb_write);
  // SERIALIZABLE maps to consistency and REPEATABLE READ to concurrency. Every other value, READ
  // COMMITTED included, gives read committed with record versions, which reads the latest
  // committed version of a row.
  switch (o.isolation) {
    case SQL_TXN_SERIALIZABLE: tpb += static_cast<char>(isc_tpb_consistency); break;
    case SQL_TXN_REPEATABLE_READ: tpb += static_cast<char>(isc_tpb_concurrency); break;
    default:  // read committed; Firebird has nothing weaker
      tpb += static_cast<char>(isc_tpb_read_committed);
      tpb += static_cast<char>(isc_tpb_rec_version);
      break;
  }
  // With wait, a statement that meets a lock held by another transaction waits for it instead of
  // failing at once.
  tpb += static_cast<char>(isc_tpb_wait);
  return tpb;
}

// Writes an item byte, one length byte, then the bytes. The length byte holds at most 255, which
// is why attach refuses a longer user, password, charset or role.
void add_dpb_string(std::string& dpb, char item, const std::string& value) {
  dpb += item;
  dpb += static_cast<char>(value.size());
  dpb += value;
}

// Values of a data source from odbc.ini, read with unixODBC's installer
// library. It is loaded only when a DSN is used, so that the driver does not
// depend on it otherwise; without it DSNs are simply not resolved.
void add_dsn_attributes(const std::string& dsn, Attributes* attrs) {
  using Getter = int (*)(const char*, const char*, const char*, char*, int, const char*);
  // Looks first among the symbols the process has already loaded, where a driver manager may have
  // brought the installer library in.
  auto get = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "SQLGetPrivateProfileString"));
  if (get == nullptr) {
    // Being static, the open is attempted at most once per process, the first time the symbol is
    // not found, and a failed open is not tried again.
    static void* installer = dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_LOCAL);  // kept until exit
    if (installer != nullptr)
      get = reinterpret_cast<Getter>(dlsym(installer, "SQLGetPrivateProfileString"));
  }
  if (get == nullptr || dsn.empty()) return;
  // Only these five keys come from odbc.ini, and only when the connection string did not give
  // them, so the string's values win over the DSN's.
  for (const char* key : {"DBNAME", "UID", "PWD", "CHARSET", "ROLE"}) {
    if (attrs->count(key) != 0) continue;
    char value[1024] = "";
    if (get(dsn.c_str(), key, "", value, sizeof value, "odbc.ini") > 0 && value[0] != '\0')
      (*attrs)[key] = value;
    // The buffer is zeroed through volatile so that the stores stay, since it may have held the
    // password.
    volatile char* p = value;
    for (size_t i = 0; i < sizeof value; ++i) p[i] = 0;
  }
}

// Returns a copy of the value of key, or else of alternative (DBNAME before DATABASE, for
// example). It is empty when neither is set, which callers treat as not given.
std::string take(Attributes& attrs, const char* key, const char* alternative = nullptr) {
  auto it = attrs.find(key);
  if (it == attrs.end() && alternative != nullptr) it = attrs.find(alternative);
  return it == attrs.end() ? std::string() : it->second;
}

void wipe_attributes(Attributes& attrs) {
  for (auto& kv : attrs) wipe(kv.second);
  attrs.clear();
}

// Merges the DSN's values, takes the attachment settings out and wipes the map, checks them,
// builds the database parameter block and attaches. The password and the block are wiped on every
// path after they are made.
SQLRETURN attach(Dbc& dbc, Attributes& attrs) {
  // A second connect on an attached handle is refused with 08002 before anything is read.
  if (dbc.connected()) {
    dbc.diag.add("08002", "Connection name in use");
    return SQL_ERROR;
  }
  if (attrs.count("DSN") != 0) add_dsn_attributes(attrs["DSN"], &attrs);
  std::string dbname = take(attrs, "DBNAME", "DATABASE");
  std::string user = take(attrs, "UID", "USER");
  std::string password = take(attrs, "PWD", "PASSWORD");
  std::string charset = take(attrs, "CHARSET");
  std::string role = take(attrs, "ROLE");
  wipe_attributes(attrs);
  if (charset.empty()) charset = "NONE";  // texts pass byte for byte
  if (dbname.empty()) {
    wipe(password);
    dbc.diag.add("08001", "No database name: the connection string needs DBNAME");
    return SQL_ERROR;
  }
  if (user.size() > 255 || password.size() > 255 || charset.size() > 255 || role.size() > 255) {
    wipe(password);
    dbc.diag.add("HY024",
                 "Invalid attribute value: user, password, character set or role too long");
    return SQL_ERROR;
  }
  std::string dpb;
  dpb.reserve(1024);  // one buffer, wiped below, holds the password
  dpb += static_cast<char>(isc_dpb_version1);
  if (!user.empty()) add_dpb_string(dpb, isc_dpb_user_name, user);
  if (!password.empty()) add_dpb_string(dpb, isc_dpb_password, password);
  add_dpb_string(dpb, isc_dpb_lc_ctype, charset);
  if (!role.empty()) add_dpb_string(dpb, isc_dpb_sql_role_name, role);
  // The timeout is written as four bytes, least significant first, so 30 seconds gives 30, 0, 0,
  // 0. A zero timeout adds no item.
  if (dbc.options.login_timeout > 0) {
    dpb += static_cast<char>(isc_dpb_connect_timeout);
    dpb += static_cast<char>(4);
    uint32_t t = dbc.options.login_timeout;
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((t >> (8 * i)) & 0xff);
  }
  wipe(password);
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_attach_database(status, 0, dbname.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  wipe(dpb);
  if (failed(status)) {
    dbc.diag.add_firebird(status);
    return SQL_ERROR;
  }
  dbc.db = db;
  dbc.attachment_for_cancel = db;
  dbc.database_name = dbname;
  dbc.user_name = user;
  return SQL_SUCCESS;
}

}  // namespace

// tr is zeroed before the start and again after a failure, so 0 always means no transaction to
// callers such as shared_transaction.
bool Dbc::start_transaction(isc_tr_handle* tr, Diag& d, bool read_only_hint) {
  std::string tpb = transaction_parameters(options, read_only_hint);
  ISC_STATUS_ARRAY status;
  *tr = 0;
  isc_start_transaction(status, tr, 1, &db, static_cast<unsigned short>(tpb.size()), tpb.data());
  if (failed(status)) {
    d.add_firebird(status);
    *tr = 0;
    return false;
  }
  return true;
}

// Under auto-commit, statements are prepared in a read-only transaction of their own, kept open
// across calls until end_preparation_transaction. Otherwise they are prepared in the shared
// transaction that SQLEndTran ends.
isc_tr_handle* Dbc::preparation_transaction(Diag& d) {
  if (!options.autocommit) return shared_transaction(d);
  if (prepare_tx == 0 && !start_transaction(&prepare_tx, d, true)) return nullptr;
  return &prepare_tx;
}

// The shared transaction is started on first use. tx stays 0 while nothing has been done, which
// end_transaction and disconnect test.
isc_tr_handle* Dbc::shared_transaction(Diag& d) {
  if (tx == 0 && !start_transaction(&tx, d, false)) return nullptr;
  return &tx;
}

SQLRETURN Dbc::end_transaction(SQLSMALLINT completion, Diag& d) {
  if (tx == 0) return SQL_SUCCESS;  // auto-commit, or nothing done yet
  // Cursors that read in the shared transaction are closed before it ends. A statement with its
  // own transaction keeps its cursor.
  for (Stmt* s : statements) {
    if (s->cursor_open() && s->own_tx == 0) s->close_cursor(d);
  }
  ISC_STATUS_ARRAY status;
  if (completion == SQL_COMMIT)
    isc_commit_transaction(status, &tx);
  else
    isc_rollback_transaction(status, &tx);
  if (failed(status)) {
    d.add_firebird(status);
    // A failed commit leaves the transaction to be retried or rolled back;
    // one that cannot even be rolled back is lost with its attachment, and
    // forgotten so that the connection can still be closed.
    if (completion != SQL_COMMIT) tx = 0;
    return SQL_ERROR;
  }
  tx = 0;
  return SQL_SUCCESS;
}

// Commits the preparation transaction. If the commit fails, the transaction is rolled back; either
// way the handle is forgotten and the failures are reported.
SQLRETURN Dbc::end_preparation_transaction(Diag& d) {
  if (prepare_tx == 0) return SQL_SUCCESS;
  ISC_STATUS_ARRAY status;
  isc_commit_transaction(status, &prepare_tx);
  if (!failed(status)) {
    prepare_tx = 0;
    return SQL_SUCCESS;
  }
  d.add_firebird(status);
  isc_rollback_transaction(status, &prepare_tx);
  if (failed(status)) d.add_firebird(status);
  prepare_tx = 0;  // lost with the attachment when even the rollback failed
  return SQL_ERROR;
}

// Refuses while the shared transaction is open, so a disconnect never ends uncommitted work.
// Otherwise it releases every statement, ends the preparation transaction and detaches, carrying
// on past failures.
SQLRETURN Dbc::disconnect(Diag& d) {
  if (!connected()) {
    d.add("08003", "Connection not open");
    return SQL_ERROR;
  }
  if (tx != 0) {
    d.add("25000", "Invalid transaction state: commit or roll back first");
    return SQL_ERROR;
  }
  // The driver manager forgets the statements of a connection it
  // disconnects, so they end here: their cursors' transactions committed.
  // Whatever fails on the way is reported; the connection ends all the same.
  bool troubled = false;
  // Each statement is released, unregistered and deleted whether or not its release succeeds.
  for (Stmt* s : statements) {
    if (s->release(d) != SQL_SUCCESS) troubled = true;
    unregister_handle(s);
    delete s;
  }
  statements.clear();
  if (end_preparation_transaction(d) != SQL_SUCCESS) troubled = true;
  ISC_STATUS_ARRAY status;
  isc_detach_database(status, &db);
  if (failed(status)) {
    d.add_firebird(status);
    troubled = true;
  }
  db = 0;
  attachment_for_cancel = 0;
  // Failures give 01002 with SQL_SUCCESS_WITH_INFO, since the connection is closed either way.
  if (!troubled) return SQL_SUCCESS;
  d.add("01002", "Disconnect error");
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace qodbc

using namespace qodbc;

extern "C" {

// No dialog is shown: every valid completion mode behaves as SQL_DRIVER_NOPROMPT, and a missing
// DBNAME ends in an error rather than a prompt.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in, SQLSMALLINT in_length,
                                   SQLCHAR* out, SQLSMALLINT out_max, SQLSMALLINT* out_length,
                                   SQLUSMALLINT completion) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE &&
        completion != SQL_DRIVER_PROMPT && completion != SQL_DRIVER_COMPLETE_REQUIRED) {
      dbc.diag.add("HY110", "Invalid driver completion");
      return SQL_ERROR;
    }
    std::string text = in_string(in, in_length);
    Attributes attrs;
    bool parsed = parse_connection_string(text, &attrs);
    // The raw text, password included, is wiped as soon as it is parsed. On a parse failure the
    // parsed attributes are wiped too.
    wipe(text);
    if (!parsed) {
      wipe_attributes(attrs);
      dbc.diag.add("HY000", "Invalid connection string: a value in braces is not closed");
      return SQL_ERROR;
    }
    // The completed string leaves the password out, so that it does not
    // travel further than the attachment.
    std::string completed;
    // The completed string is built before attach, which empties attrs. Keys come in this fixed
    // order with PWD left out, matched without regard to case, so DSN=fb;uid=u;pwd=x gives
    // DSN=fb;UID=u;.
    for (const char* key : {"DRIVER", "DSN", "DBNAME", "UID", "CHARSET", "ROLE"}) {
      auto it = attrs.find(key);
      if (it != attrs.end()) completed += std::string(key) + "=" + quote_value(it->second) + ";";
    }
    SQLRETURN rc = attach(dbc, attrs);
    if (rc != SQL_SUCCESS) return rc;
    // The connection stays attached when the completed string does not fit the buffer; only the
    // return becomes SQL_SUCCESS_WITH_INFO.
    if (!put_string(completed, out, out_max, out_length, &dbc.diag)) return SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
  });
}

// A DSN entry is always set, even when empty. An empty user or password is left out so that the
// DSN's UID and PWD apply. With no DSN and no DBNAME the attach fails with 08001.
SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* password,
                             SQLSMALLINT password_length) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    Attributes attrs;
    attrs["DSN"] = in_string(dsn, dsn_length);
    std::string u = in_string(user, user_length);
    if (!u.empty()) attrs["UID"] = u;
    std::string p = in_string(password, password_length);
    if (!p.empty()) attrs["PWD"] = p;
    wipe(p);
    return attach(dbc, attrs);
  });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
  return guarded<Dbc>(handle, Kind::kDbc,
                      [&](Dbc& dbc) -> SQLRETURN { return dbc.disconnect(dbc.diag); });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
  // A bad completion type is recorded only on a connection handle; other handle types just get
  // SQL_ERROR.
  if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
    if (handle_type == SQL_HANDLE_DBC)
      return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
        dbc.diag.add("HY012", "Invalid transaction operation code");
        return SQL_ERROR;
      });
    return SQL_ERROR;
  }
  if (handle_type == SQL_HANDLE_DBC) {
    return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
      if (!dbc.connected()) {
        dbc.diag.add("08003", "Connection not open");
        return SQL_ERROR;
      }
      return dbc.end_transaction(completion, dbc.diag);
    });
  }
  if (handle_type == SQL_HANDLE_ENV) {
    return guarded<Env>(handle, Kind::kEnv, [&](Env& env) -> SQLRETURN {
      SQLRETURN rc = SQL_SUCCESS;
      // Every connection is tried even after one fails, each under its own lock, and their
      // diagnostics gather on the environment.
      for (Dbc* dbc : env.connections) {
        std::lock_guard<std::recursive_mutex> lock(dbc->mutex);
        if (dbc->connected() && dbc->end_transaction(completion, env.diag) != SQL_SUCCESS)
          rc = SQL_ERROR;
      }
      return rc;
    });
  }
  return SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    // Integer attributes come in the pointer's own value, not behind it.
    SQLULEN v = reinterpret_cast<SQLULEN>(value);
    switch (attribute) {
      case SQL_ATTR_AUTOCOMMIT: {
        // Switching auto-commit on commits what is open; switching it off
        // ends the transaction statements were prepared in, since they are
        // prepared in the shared one from then on.
        SQLRETURN rc = SQL_SUCCESS;
        // Turning auto-commit on commits the shared transaction first. Turning it off, even when
        // it is already off, ends the preparation transaction, which does nothing when none is
        // open. A failure leaves the setting unchanged.
        if (v == SQL_AUTOCOMMIT_ON && !dbc.options.autocommit)
          rc = dbc.end_transaction(SQL_COMMIT, dbc.diag);
        if (v != SQL_AUTOCOMMIT_ON) rc = dbc.end_preparation_transaction(dbc.diag);
        if (rc != SQL_SUCCESS) return rc;
        dbc.options.autocommit = v == SQL_AUTOCOMMIT_ON;
        return SQL_SUCCESS;
      }
      case SQL_ATTR_ACCESS_MODE:
        // transaction_parameters reads this, so it applies to transactions started from now on.
        dbc.options.read_only = v == SQL_MODE_READ_ONLY;
        return SQL_SUCCESS;
      case SQL_ATTR_TXN_ISOLATION:
        // Isolation is fixed when a transaction starts, so it cannot change while the shared one
        // is open.
        if (dbc.tx != 0) {
          dbc.diag.add("HY011", "Attribute cannot be set now: a transaction is open");
          return SQL_ERROR;
        }
        if (v != SQL_TXN_READ_UNCOMMITTED && v != SQL_TXN_READ_COMMITTED &&
            v != SQL_TXN_REPEATABLE_READ && v != SQL_TXN_SERIALIZABLE) {
          dbc.diag.add("HY024", "Invalid attribute value");
          return SQL_ERROR;
        }
        // READ UNCOMMITTED is stored as READ COMMITTED and reported with 01S02, so a later
        // SQLGetConnectAttr returns the stored value.
        dbc.options.isolation =
            v == SQL_TXN_READ_UNCOMMITTED ? SQL_TXN_READ_COMMITTED : static_cast<SQLUINTEGER>(v);
        if (v == SQL_TXN_READ_UNCOMMITTED) {
          dbc.diag.add("01S02", "Option value changed: read committed is the weakest isolation");
          return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
      case SQL_ATTR_LOGIN_TIMEOUT:
        // Only attach reads this, so it matters for the next connect; 0 adds no timeout.
        dbc.options.login_timeout = static_cast<SQLUINTEGER>(v);
        return SQL_SUCCESS;
      case SQL_ATTR_ASYNC_ENABLE:
        if (v != SQL_ASYNC_ENABLE_OFF) {
          dbc.diag.add("HYC00", "Optional feature not implemented: asynchronous execution");
          return SQL_ERROR;
        }
        return SQL_SUCCESS;
      case SQL_ATTR_CURRENT_CATALOG:
        dbc.diag.add("HYC00", "Optional feature not implemented: catalogs");
        return SQL_ERROR;
      case SQL_ATTR_CONNECTION_TIMEOUT:
      case SQL_ATTR_METADATA_ID:
      case SQL_ATTR_QUIET_MODE:
      case SQL_ATTR_PACKET_SIZE:
      case SQL_ATTR_ODBC_CURSORS:
      case SQL_ATTR_TRACE:
      case SQL_ATTR_TRACEFILE:
      case SQL_ATTR_TRANSLATE_LIB:
      case SQL_ATTR_TRANSLATE_OPTION:
      case SQL_ATTR_ANSI_APP: return SQL_SUCCESS;  // nothing for this driver to do
      default: dbc.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
  });
}

// Integer attributes are written as one SQLUINTEGER, with its size in string_length. The catalog
// is the only text, and it is always empty.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER buffer_length, SQLINTEGER* string_length) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    SQLUINTEGER v = 0;
    switch (attribute) {
      case SQL_ATTR_AUTOCOMMIT:
        v = dbc.options.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        break;
      case SQL_ATTR_ACCESS_MODE:
        v = dbc.options.read_only ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
        break;
      case SQL_ATTR_TXN_ISOLATION: v = dbc.options.isolation; break;
      case SQL_ATTR_LOGIN_TIMEOUT: v = dbc.options.login_timeout; break;
      case SQL_ATTR_CONNECTION_TIMEOUT: v = 0; break;
      case SQL_ATTR_ASYNC_ENABLE: v = SQL_ASYNC_ENABLE_OFF; break;
      // Answers from the stored handle alone; the server is not asked.
      case SQL_ATTR_CONNECTION_DEAD: v = dbc.connected() ? SQL_CD_FALSE : SQL_CD_TRUE; break;
      case SQL_ATTR_AUTO_IPD: v = SQL_FALSE; break;
      case SQL_ATTR_METADATA_ID: v = SQL_FALSE; break;
      case SQL_ATTR_CURRENT_CATALOG: {
        bool whole =
            put_string("", static_cast<SQLCHAR*>(value), buffer_length, string_length, &dbc.diag);
        return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
      }
      default: dbc.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
    if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = v;
    if (string_length != nullptr) *string_length = sizeof v;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                               SQLINTEGER out_max, SQLINTEGER* out_length) {
  return guarded<Dbc>(handle, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    // Escape sequences are not rewritten: the text is what Firebird gets.
    std::string text = in_string(in, in_length);
    return put_string(text, out, out_max, out_length, &dbc.diag) ? SQL_SUCCESS
                                                                 : SQL_SUCCESS_WITH_INFO;
  });
}

}  // extern "C"
