// Start-up against a new database file whose write lock another process holds: the server
// waits for the lock up to its busy timeout instead of failing at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The other process: a connection that holds the file's write lock until released.
class HeldFile {
public:
    // BEGIN IMMEDIATE takes the write lock at once on the new, empty file, so the server's first
    // write to it meets that lock.
    explicit HeldFile(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldFile() { sqlite3_close(db_); }
    // ROLLBACK ends the transaction and drops the lock. The connection stays open so tables() can
    // still look at the file afterwards.
    void release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    long tables() {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
        // -1 means the query gave no row; 0 means no schema was ever committed.
        long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

// A process that is gone, or an unreadable fd folder, ends the loop through the error code, and
// the function returns false.
bool has_open(int pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == file) return true;
    }
    return false;
}

class StartupLock : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_.path + "/data");
        file_ = fs::canonical(dir_.path + "/data") / "marovale.sqlite3";
        // The lock is taken before the server starts, so the server finds it held on its first
        // write.
        held_ = std::make_unique<HeldFile>(file_.string());
        ServerOptions o;
        o.wait_for_banner = false;
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data", o);
        auto until = std::chrono::steady_clock::now() + 20s;
        // Polls for up to 20 s until the server has the file open. The loop stops early if the
        // server exits, which wait(20ms) reports with a value.
        while (!has_open(server_->pid(), file_) && std::chrono::steady_clock::now() < until && !server_->wait(20ms)) {
        }
        ASSERT_TRUE(has_open(server_->pid(), file_))
            << "the server never opened its database file; exit " << server_->wait(0ms).value_or(-1000) << ", stderr: "
            << server_->stderr_text() << ", stdout: " << server_->stdout_text();
        // It meets the lock now: for a while it must keep waiting, not give up.
        ASSERT_FALSE(server_->wait(1500ms)) << server_->stderr_text();
        // The banner comes only after the database is ready, so nothing is printed while the
        // server waits.
        EXPECT_EQ(server_->stdout_text(), "");
    }

    TempDir dir_;
    fs::path file_;
    std::unique_ptr<HeldFile> held_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(StartupLock, ALockReleasedWithinTheBusyTimeoutIsWaitedForAndTheServerServes) {
    held_->release();
    const std::string marker = "Marovale Server  |  http://127.0.0.1:";
    auto until = std::chrono::steady_clock::now() + 20s;
    std::string out;
    while ((out = server_->stdout_text()).find("SQLite: ") == std::string::npos &&
           std::chrono::steady_clock::now() < until && !server_->wait(20ms)) {
    }
    auto at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out << server_->stderr_text();
    // stoi reads the digits after the marker and stops at the newline.
    auto port = static_cast<std::uint16_t>(std::stoi(out.substr(at + marker.size())));
    EXPECT_EQ(request(port, {.target = "/api/health"}).status, 200);
    // Tables exist now, so the server wrote its schema once the lock was gone.
    EXPECT_GT(held_->tables(), 0);
    server_->signal(SIGINT);
    EXPECT_EQ(server_->wait(), 0);
    EXPECT_EQ(server_->stderr_text(), "");
}

TEST_F(StartupLock, ALockHeldPastTheBusyTimeoutEndsStartUpAndLeavesTheFileWithoutTables) {
    // Exit code 1 after the busy timeout, with the lock never released.
    EXPECT_EQ(server_->wait(30s), 1);
    EXPECT_EQ(server_->stdout_text(), "");
    EXPECT_EQ(server_->stderr_text(), "Error: SqliteFailure(\"database is locked\")\n");
    held_->release();
    // The file still has no tables, so the failed start-up committed nothing.
    EXPECT_EQ(held_->tables(), 0);
}

}  // namespace
}  // namespace marovale::test
