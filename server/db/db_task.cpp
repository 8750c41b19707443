/*
 * Holds the process-wide pool pointers set at start-up, the BEGIN and ROLLBACK pair that keeps a
 * read step on one snapshot, and the two stderr loggers for failed steps.
 */
#include "server/db/db_task.hpp"

#include <cstdio>
#include <string>

namespace marovale {
namespace {
boost::asio::thread_pool* g_pool = nullptr;
boost::asio::thread_pool* g_database_pool = nullptr;
boost::asio::thread_pool* g_reader_pools[db::kReadLanes] = {};
}  // namespace

boost::asio::thread_pool& blocking_pool() { return *g_pool; }
void set_blocking_pool(boost::asio::thread_pool* pool) { g_pool = pool; }
boost::asio::thread_pool& database_pool() { return g_database_pool ? *g_database_pool : *g_pool; }
void set_database_pool(boost::asio::thread_pool* pool) { g_database_pool = pool; }
// Null while unset; run_read_task then runs the step as a database step.
boost::asio::thread_pool* reader_pool(db::ReadLane lane) { return g_reader_pools[static_cast<std::size_t>(lane)]; }
void set_reader_pool(db::ReadLane lane, boost::asio::thread_pool* pool) {
    g_reader_pools[static_cast<std::size_t>(lane)] = pool;
}

ReadTransaction::ReadTransaction(db::Connection& conn) : conn_(conn) {
    auto begin = conn_.cached("BEGIN");
    // begun_ stays false if BEGIN cannot be prepared or run, and run_read_task then answers the
    // storage error without running the step.
    begun_ = begin && begin->run();
}

ReadTransaction::~ReadTransaction() {
    // Tests the connection rather than begun_, so a transaction renewed by begin_fresh_snapshot is
    // ended too, and nothing is rolled back when none is open.
    if (!conn_.in_transaction()) return;
    // A read transaction has nothing to keep; ending it lets the checkpoint move on.
    if (auto end = conn_.cached("ROLLBACK")) (void)end->run();
}

bool begin_fresh_snapshot(db::Connection& conn) {
    if (!conn.in_transaction()) return true;
    auto end = conn.cached("ROLLBACK");
    if (!end || !end->run()) return false;
    auto begin = conn.cached("BEGIN");
    return begin && begin->run();
}

void report_task_failure(const char* what) {
    std::string line = "Database task: ";
    line += what;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The SQLite detail goes only to stderr; the caller gets the generic storage error.
ApiError storage_error(std::string_view what) {
    std::string line = "SQLite: ";
    line += what;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return kStorageError;
}

}  // namespace marovale
