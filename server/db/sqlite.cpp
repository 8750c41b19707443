/*
 * Wraps the SQLite C API in two RAII types. Connection owns the database handle and a map from SQL
 * text to persistently prepared statements. Statement borrows one prepared statement at a time:
 * callers get it from cached() or prepare(), chain bind calls, then call step() for rows or run()
 * to reach the end. The first bind failure is held and only reported at the next step. The
 * Connection finalizes every cached statement before it closes, so no Statement may outlive its
 * Connection.
 */
#include "server/db/sqlite.hpp"

#include <sqlite3.h>

#include <cstdio>

namespace marovale::db {

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), cached_(other.cached_), bind_error_(other.bind_error_) {
    // Only stmt_ is nulled, so the moved-from destructor returns at once and the statement is
    // reset or finalized exactly once.
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    // A cached statement stays owned by the connection's cache: it is reset and unbound so the
    // next borrower of the same SQL text starts fresh. A one-use statement is finalized instead.
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Statement& Statement::bind(int index, std::int64_t value) {
    // Only the first failing bind's code is kept and later ones are ignored; the chain goes on and
    // step() reports the kept code.
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL, so an empty literal
    // stands in for it. SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before
    // the step.
    int rc = sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
    if (int rc = sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT); rc != SQLITE_OK && !bind_error_)
        bind_error_ = rc;
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    // A statement with a failed bind never runs; the text is the generic one for the kept code.
    if (bind_error_) return storage_error(sqlite3_errstr(bind_error_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as busy after the timeout or a constraint failure, becomes the storage
    // error with the connection's latest message.
    return storage_error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Status Statement::run() {
    // Rows are stepped over and discarded: SQLITE_DONE ends with success, and any error ends with
    // that error.
    for (;;) {
        auto r = step();
        if (!r) return r.error();
        if (!*r) return ok_status();
    }
}

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Statement::column_text(int col) const {
    // The text is fetched before its byte count so both describe the same UTF-8 form; a NULL
    // column gives an empty view. The view is valid only until the statement steps again or is
    // reset.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int Statement::changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }

Connection::~Connection() {
    // Statements must be finalized first, or close_v2 would leave the handle open until they are.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close_v2(db_);
}

std::unique_ptr<Connection> Connection::open(const std::string& path, int busy_timeout_ms, std::string& error) {
    // NOMUTEX: the Database lock is the only serialisation. No SQLITE_OPEN_URI: the data
    // folder is always a plain path (URI names are also switched off process-wide).
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, busy_timeout_ms, error);
}

std::unique_ptr<Connection> Connection::open_reader(const std::string& path, int busy_timeout_ms,
                                                    std::string& error) {
    // NOMUTEX: a reader is lent to one step at a time.
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, busy_timeout_ms, error);
}

std::unique_ptr<Connection> Connection::open_with(const std::string& path, int flags, int busy_timeout_ms,
                                                  std::string& error) {
    auto conn = std::make_unique<Connection>();
    int rc = sqlite3_open_v2(path.c_str(), &conn->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // open_v2 may return a handle even on failure, so its message is used when there is one;
        // the handle left in conn is closed by conn's destructor.
        error = conn->db_ ? sqlite3_errmsg(conn->db_) : sqlite3_errstr(rc);
        return nullptr;
    }
    // Extended codes give finer errors. The busy timeout retries a locked database for up to
    // busy_timeout_ms instead of failing at once.
    sqlite3_extended_result_codes(conn->db_, 1);
    sqlite3_busy_timeout(conn->db_, busy_timeout_ms);
    return conn;
}

Result<Statement> Connection::cached(std::string_view sql) {
    std::string key(sql);
    // The key is the exact SQL text, so texts differing by one space get separate entries.
    if (auto it = cache_.find(key); it != cache_.end()) return Statement(this, it->second, true);
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare leaves nothing in the cache, so the next call with that text prepares it
    // again.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return storage_error(sqlite3_errmsg(db_));
    cache_.emplace(std::move(key), stmt);
    return Statement(this, stmt, true);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return storage_error(sqlite3_errmsg(db_));
    return Statement(this, stmt, false);
}

bool Connection::exec_quiet(std::string_view sql, std::string& error) {
    // sqlite3_exec needs a NUL-terminated text, hence the copy.
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    // msg is SQLite-allocated and is freed once copied; sqlite3_free accepts null.
    error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
}

Status Connection::exec(std::string_view sql) {
    std::string error;
    if (exec_quiet(sql, error)) return ok_status();
    return storage_error(error);
}

// Autocommit is off exactly while a transaction is open; a null handle counts as no transaction.
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

}  // namespace marovale::db
