#pragma once
// A running server in a temporary folder, and a second connection to its database file for
// what HTTP cannot show (owners, expiry).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/db/sqlite.hpp"
#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {

class AccountServer : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start(ServerOptions options = {}) {
        server_.reset();
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data", std::move(options));
        ASSERT_TRUE(server_->ready()) << server_->stderr_text();
    }

    std::uint16_t port() const { return server_->port(); }
    std::string cookie_name() const { return "marovale_session_" + std::to_string(port()); }

    // SQL from outside the server, on the same file.
    void sql(const std::string& text) {
        auto conn = open_file();
        std::string error;
        ASSERT_TRUE(conn->exec_quiet(text, error)) << text << ": " << error;
    }
    std::string sql_text(const std::string& query) {
        auto conn = open_file();
        auto stmt = conn->prepare(query);
        if (!stmt.ok()) return "<prepare failed>";
        auto row = stmt->step();
        if (!row.ok() || !row.value()) return "<no row>";
        return stmt->column_is_null(0) ? "<null>" : std::string(stmt->column_text(0));
    }

    // Whether the cookie signs in: the setup route checks the session before it reads the
    // body, so a malformed body answers 401 only without a live session.
    bool signed_in(const std::string& cookie) {
        auto r = json_call(port(), "POST", "/api/server/setup", "{", cookie);
        return r.status != 401;
    }

    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;

private:
    std::unique_ptr<db::Connection> open_file() {
        std::string error;
        auto conn = db::Connection::open(dir_.path + "/data/marovale.sqlite3", 5000, error);
        EXPECT_TRUE(conn) << error;
        return conn;
    }
};

inline std::string credentials(const std::string& name, const std::string& password) {
    return "{\"name\":" + json_text(name) + ",\"password\":" + json_text(password) + "}";
}

}  // namespace marovale::test
