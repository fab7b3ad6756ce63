// Handle allocation and release, the handle registry and environment
// attributes.
#include <unordered_set>

#include "odbc_driver/driver.h"

namespace qodbc {

namespace {
std::mutex registry_mutex;
std::unordered_set<Handle*>& registry() {
  static auto* handles = new std::unordered_set<Handle*>;  // never destroyed: used until unload
  return *handles;
}
}  // namespace

void register_handle(Handle* h) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().insert(h);
}

void unregister_handle(Handle* h) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().erase(h);
}

namespace {
Handle* find_registered(void* p, Kind kind) {
  if (p == nullptr) return nullptr;
  auto it = registry().find(static_cast<Handle*>(p));
  if (it == registry().end() || (*it)->kind != kind) return nullptr;
  return *it;
}
}  // namespace

Handle* find_handle(void* p, Kind kind) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return find_registered(p, kind);
}

SQLRETURN cancel_statement(void* p) {
  // The registry lock keeps the statement, and so its connection, from being
  // freed meanwhile. Taking it before the connection's mutex, against the
  // usual order, cannot deadlock: that mutex is only tried, never waited for.
  std::lock_guard<std::mutex> registry_lock(registry_mutex);
  Stmt* s = static_cast<Stmt*>(find_registered(p, Kind::kStmt));
  if (s == nullptr) return SQL_INVALID_HANDLE;
  // An idle connection has nothing to cancel; a busy one (locked by the
  // thread running the statement) gets Firebird's cancel request.
  std::unique_lock<std::recursive_mutex> idle(s->dbc->mutex, std::try_to_lock);
  if (idle.owns_lock()) return SQL_SUCCESS;
  isc_db_handle db = s->dbc->attachment_for_cancel;
  // Firebird's answer is not an error of the statement: "nothing to cancel"
  // only means that the call ended, or had not reached Firebird, just now.
  ISC_STATUS_ARRAY status;
  fb_cancel_operation(status, &db, fb_cancel_raise);
  return SQL_SUCCESS;
}

}  // namespace qodbc

using namespace qodbc;

namespace {

SQLRETURN alloc_env(SQLHANDLE* out) {
  auto* env = new (std::nothrow) Env;
  if (env == nullptr) return SQL_ERROR;
  register_handle(env);
  *out = env;
  return SQL_SUCCESS;
}

SQLRETURN alloc_dbc(SQLHANDLE input, SQLHANDLE* out) {
  return guarded<Env>(input, Kind::kEnv, [&](Env& env) -> SQLRETURN {
    auto* dbc = new Dbc(&env);
    register_handle(dbc);
    env.connections.insert(dbc);
    *out = dbc;
    return SQL_SUCCESS;
  });
}

SQLRETURN alloc_stmt(SQLHANDLE input, SQLHANDLE* out) {
  return guarded<Dbc>(input, Kind::kDbc, [&](Dbc& dbc) -> SQLRETURN {
    if (!dbc.connected()) {
      dbc.diag.add("08003", "Connection not open");
      return SQL_ERROR;
    }
    auto* stmt = new Stmt(&dbc);
    register_handle(stmt);
    dbc.statements.insert(stmt);
    *out = stmt;
    return SQL_SUCCESS;
  });
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input_handle,
                                 SQLHANDLE* output_handle) {
  if (output_handle == nullptr) return SQL_ERROR;
  *output_handle = SQL_NULL_HANDLE;
  switch (handle_type) {
    case SQL_HANDLE_ENV: return alloc_env(output_handle);
    case SQL_HANDLE_DBC: return alloc_dbc(input_handle, output_handle);
    case SQL_HANDLE_STMT: return alloc_stmt(input_handle, output_handle);
    default: return SQL_ERROR;  // descriptors are the driver manager's
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  switch (handle_type) {
    case SQL_HANDLE_ENV: {
      Env* env = static_cast<Env*>(find_handle(handle, Kind::kEnv));
      if (env == nullptr) return SQL_INVALID_HANDLE;
      {
        std::lock_guard<std::recursive_mutex> lock(env->mutex);
        if (!env->connections.empty()) {
          env->diag.clear();
          env->diag.add("HY010", "Function sequence error: connections still allocated");
          return SQL_ERROR;
        }
        unregister_handle(env);
      }
      delete env;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Dbc* dbc = static_cast<Dbc*>(find_handle(handle, Kind::kDbc));
      if (dbc == nullptr) return SQL_INVALID_HANDLE;
      {
        std::lock_guard<std::recursive_mutex> env_lock(dbc->env->mutex);
        std::lock_guard<std::recursive_mutex> lock(dbc->mutex);
        if (dbc->connected()) {
          dbc->diag.clear();
          dbc->diag.add("HY010", "Function sequence error: still connected");
          return SQL_ERROR;
        }
        dbc->env->connections.erase(dbc);
        unregister_handle(dbc);
      }
      delete dbc;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Stmt* stmt = static_cast<Stmt*>(find_handle(handle, Kind::kStmt));
      if (stmt == nullptr) return SQL_INVALID_HANDLE;
      Dbc* dbc = stmt->dbc;
      std::lock_guard<std::recursive_mutex> lock(dbc->mutex);
      stmt->diag.clear();
      // An open cursor's transaction is committed first. When that fails
      // the handle stays, with the reasons in its diagnostics, as ODBC has
      // it for a failed SQLFreeHandle; freeing it again then succeeds.
      if (stmt->cursor_open() && stmt->close_cursor(stmt->diag) == SQL_ERROR) {
        stmt->diag.last_return = SQL_ERROR;
        return SQL_ERROR;
      }
      Diag ignored;  // a failed drop of the prepared statement leaves nothing behind
      stmt->release(ignored);
      dbc->statements.erase(stmt);
      unregister_handle(stmt);
      delete stmt;
      return SQL_SUCCESS;
    }
    default: return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER) {
  return guarded<Env>(handle, Kind::kEnv, [&](Env& env) -> SQLRETURN {
    SQLINTEGER v = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80) {
          env.diag.add("HY024", "Invalid attribute value");
          return SQL_ERROR;
        }
        env.odbc_version = v;
        return SQL_SUCCESS;
      case SQL_ATTR_OUTPUT_NTS:
        if (v != SQL_TRUE) {
          env.diag.add("HYC00", "Optional feature not implemented");
          return SQL_ERROR;
        }
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH: return SQL_SUCCESS;  // the driver manager's business
      default: env.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* string_length) {
  return guarded<Env>(handle, Kind::kEnv, [&](Env& env) -> SQLRETURN {
    SQLINTEGER v;
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION: v = env.odbc_version; break;
      case SQL_ATTR_OUTPUT_NTS: v = SQL_TRUE; break;
      case SQL_ATTR_CONNECTION_POOLING: v = SQL_CP_OFF; break;
      case SQL_ATTR_CP_MATCH: v = SQL_CP_STRICT_MATCH; break;
      default: env.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
    if (value != nullptr) *static_cast<SQLINTEGER*>(value) = v;
    if (string_length != nullptr) *string_length = sizeof v;
    return SQL_SUCCESS;
  });
}

}  // extern "C"
