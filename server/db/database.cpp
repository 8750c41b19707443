#include "server/db/database.hpp"

namespace marovale::db {

void Database::add_readers(std::vector<std::unique_ptr<Connection>> readers) {
    std::lock_guard lock(readers_mutex_);
    reader_count_ += readers.size();
    for (auto& r : readers) free_readers_.push_back(std::move(r));
}

Database::ReaderLease Database::lend_reader() {
    std::lock_guard lock(readers_mutex_);
    if (free_readers_.empty()) return ReaderLease(*this, nullptr);
    auto conn = std::move(free_readers_.back());
    free_readers_.pop_back();
    return ReaderLease(*this, std::move(conn));
}

Database::ReaderLease::~ReaderLease() {
    if (!conn_) return;
    std::lock_guard lock(db_.readers_mutex_);
    db_.free_readers_.push_back(std::move(conn_));
}

bool open_readers(Database& db, const std::string& path, int count, std::string& error) {
    std::vector<std::unique_ptr<Connection>> readers;
    for (int i = 0; i < count; ++i) {
        auto conn = Connection::open_reader(path, 5000, error);
        if (!conn) return false;
        readers.push_back(std::move(conn));
    }
    db.add_readers(std::move(readers));
    return true;
}

}  // namespace marovale::db
