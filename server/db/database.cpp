/*
 * Keeps each lane's idle reader connections in a list under that lane's own mutex: lend_reader
 * takes one from the back and the lease's destructor puts it back, so one step at a time uses a
 * lent connection.
 */
#include "server/db/database.hpp"

namespace marovale::db {

void Database::add_readers(ReadLane lane, std::vector<std::unique_ptr<Connection>> readers) {
    auto& set = readers_[index(lane)];
    std::lock_guard lock(set.mutex);
    set.count += readers.size();
    for (auto& r : readers) set.free.push_back(std::move(r));
}

Database::ReaderLease Database::lend_reader(ReadLane lane) {
    auto& set = readers_[index(lane)];
    std::lock_guard lock(set.mutex);
    // An empty lease makes run_read_task run the step on the writer under the Database lock.
    if (set.free.empty()) return ReaderLease(*this, lane, nullptr);
    auto conn = std::move(set.free.back());
    set.free.pop_back();
    return ReaderLease(*this, lane, std::move(conn));
}

Database::ReaderLease::~ReaderLease() {
    if (!conn_) return;
    auto& set = db_.readers_[index(lane_)];
    std::lock_guard lock(set.mutex);
    set.free.push_back(std::move(conn_));
}

bool open_readers(Database& db, ReadLane lane, const std::string& path, int count, std::string& error) {
    std::vector<std::unique_ptr<Connection>> readers;
    for (int i = 0; i < count; ++i) {
        auto conn = Connection::open_reader(path, 5000, error);
        // On the first failure the connections opened so far are dropped and none is added.
        if (!conn) return false;
        readers.push_back(std::move(conn));
    }
    db.add_readers(lane, std::move(readers));
    return true;
}

}  // namespace marovale::db
