#pragma once
// A small RAII layer over the SQLite C API. Texts always travel with explicit lengths,
// since stored texts may hold U+0000.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace marovale::db {

class Connection;

// A prepared statement borrowed from the connection's cache. Leaving scope resets it and
// clears its bindings, so the next borrower starts clean.
class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind_blob(int index, const void* data, std::size_t size);
    Statement& bind_null(int index);

    // true: a row is ready; false: done. A failure prints its "SQLite: " line.
    Result<bool> step();
    // Steps to the end, for statements whose rows are not wanted.
    Status run();

    std::int64_t column_int64(int col) const;
    std::string_view column_text(int col) const;
    bool column_is_null(int col) const;
    int changes() const;

private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* stmt, bool cached) : owner_(owner), stmt_(stmt), cached_(cached) {}
    Connection* owner_;
    sqlite3_stmt* stmt_;
    bool cached_;
    int bind_error_ = 0;
};

class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens read-write, creating the file, with extended result codes and a busy timeout.
    // On failure the text is SQLite's message.
    static std::unique_ptr<Connection> open(const std::string& path, int busy_timeout_ms, std::string& error);
    // Opens an existing file read-only: a reader beside the one writing connection.
    static std::unique_ptr<Connection> open_reader(const std::string& path, int busy_timeout_ms, std::string& error);

    // A statement kept prepared for the life of the connection.
    Result<Statement> cached(std::string_view sql);
    // A statement prepared for one use.
    Result<Statement> prepare(std::string_view sql);
    // Runs every statement of a text in turn, stopping at the first failure.
    Status exec(std::string_view sql);
    // The same, without printing: the failure's text lands in error.
    bool exec_quiet(std::string_view sql, std::string& error);

    bool in_transaction() const;
    std::int64_t last_insert_rowid() const;
    int changes() const;
    std::string error_message() const;
    sqlite3* raw() const { return db_; }

private:
    static std::unique_ptr<Connection> open_with(const std::string& path, int flags, int busy_timeout_ms,
                                                 std::string& error);
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace marovale::db
