#pragma once
// The one SQLite connection of the process behind the Database lock. Every use after
// start-up is one database step on the blocking pool (see db_task.hpp).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/db/sqlite.hpp"

namespace marovale::db {

// Reads that answer in microseconds (session checks, polls) never queue behind the few that
// build large answers (the member directory): each lane has its own readers and threads.
enum class ReadLane { quick, bulk };
constexpr std::size_t kReadLanes = 2;

class Database {
public:
    explicit Database(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

    // The lock guards the connection for one whole step. A step that throws releases it
    // (unique_lock unwinds), so one failing step never stops the steps after it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    Connection& connection() { return *conn_; }

    // Read-only connections on the same file (WAL), lent one to a read step at a time, so
    // reads neither wait for the lock nor hold it.
    void add_readers(ReadLane lane, std::vector<std::unique_ptr<Connection>> readers);
    bool has_readers(ReadLane lane) const { return readers_[index(lane)].count > 0; }

    class ReaderLease {
    public:
        ReaderLease(Database& db, ReadLane lane, std::unique_ptr<Connection> conn)
            : db_(db), lane_(lane), conn_(std::move(conn)) {}
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        ~ReaderLease();
        explicit operator bool() const { return conn_ != nullptr; }
        Connection& connection() { return *conn_; }

    private:
        Database& db_;
        ReadLane lane_;
        std::unique_ptr<Connection> conn_;
    };
    // Empty when every reader of the lane is lent out.
    ReaderLease lend_reader(ReadLane lane);

private:
    static std::size_t index(ReadLane lane) { return static_cast<std::size_t>(lane); }
    struct Readers {
        std::mutex mutex;
        std::vector<std::unique_ptr<Connection>> free;
        std::size_t count = 0;
    };
    std::mutex mutex_;
    std::unique_ptr<Connection> conn_;
    Readers readers_[kReadLanes];
};

using DatabaseHandle = std::shared_ptr<Database>;

// Process-wide SQLite set-up that must precede any connection: URI file names off, so a
// data folder such as "file:x?mode=ro" is a plain folder name.
void configure_sqlite();

// Opens the file, switches foreign keys on and runs the schema transaction.
// On failure error holds SQLite's message.
std::unique_ptr<Connection> open_database(const std::string& path, std::string& error);

// count read-only connections for the lane, on a file that open_database has already set up.
bool open_readers(Database& db, ReadLane lane, const std::string& path, int count, std::string& error);

// The schema transaction: creates and migrates every table and index, seeds the defaults.
bool init_schema(Connection& conn, std::string& error);

}  // namespace marovale::db
