/*
 * Supplies tests with an in-memory database opened through db::open_database and helpers that
 * insert accounts, roles, assignments and the server profile. They also read single values back.
 * Helpers report problems with non-fatal gtest failures, so a test goes on and shows its own
 * checks. rights_config and png_url build the settings text and icon data URLs that the role tests
 * feed in.
 */
#pragma once
// A fresh in-memory database with the real schema, and short ways to fill it.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "server/db/database.hpp"
#include "tests/support/numbered.hpp"

namespace marovale::members::test {

using ::marovale::test::numbered;

// Canonical settings text granting exactly the named rights.
inline std::string rights_config(std::initializer_list<std::string_view> granted, bool hoist = true) {
    // The order here is the order the rights object is written in. It matches the field order of
    // the rights records the tests compare against.
    static constexpr std::string_view kFlags[] = {"view_channels", "send_messages", "mention_everyone",
                                                  "connect_voice", "stream",        "move_members"};
    std::string text = R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":)";
    text += hoist ? "true" : "false";
    text += R"(,"rights":{)";
    for (std::size_t i = 0; i < std::size(kFlags); ++i) {
        bool on = false;
        // Each flag is on if any granted name equals it; names not in kFlags are ignored and
        // repeats change nothing. For example, rights_config({"stream"}) yields hoist true with
        // only stream true.
        for (auto g : granted) on = on || g == kFlags[i];
        if (i) text += ',';
        text += '"';
        text += kFlags[i];
        text += "\":";
        text += on ? "true" : "false";
    }
    text += "}}";
    return text;
}

// A data URL of a PNG header of width by height pixels, padded with filler bytes to about
// total_bytes so that its Base64 length can be steered.
inline std::string png_url(std::uint32_t width, std::uint32_t height, std::size_t total_bytes = 33) {
    // This is the PNG signature, followed by the IHDR chunk's length and type. Width and height
    // are then written as four big-endian bytes each, which makes 24 bytes before any filler.
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xff));
    while (b.size() < total_bytes) b.push_back('\x5a');
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    // Standard Base64 of each three-byte group, written as four characters. A final group of one
    // or two bytes is padded with '='.
    for (std::size_t i = 0; i < b.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(b[i]) << 16;
        if (i + 1 < b.size()) n |= static_cast<std::uint8_t>(b[i + 1]) << 8;
        if (i + 2 < b.size()) n |= static_cast<std::uint8_t>(b[i + 2]);
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? a[n & 63] : '=';
    }
    return out;
}

class MembersDb {
public:
    MembersDb() {
        std::string error;
        // On failure conn_ stays empty and the error text is attached to the test failure.
        conn_ = db::open_database(":memory:", error);
        if (!conn_) ADD_FAILURE() << error;
    }

    db::Connection& conn() { return *conn_; }

    void exec(const std::string& sql) {
        std::string error;
        if (!conn_->exec_quiet(sql, error)) ADD_FAILURE() << sql << ": " << error;
    }

    std::int64_t count(const std::string& sql) {
        auto stmt = conn_->prepare(sql);
        // Returns -1 when the query cannot be prepared or its first step fails. The caller's
        // expectation then fails as well as the added failure.
        if (!stmt || !stmt->step().ok()) {
            ADD_FAILURE() << sql;
            return -1;
        }
        return stmt->column_int64(0);
    }

    std::int64_t account(std::string_view nickname) {
        auto stmt = conn_->prepare("INSERT INTO accounts(nickname,key,password_hash) VALUES (?1,?2,'x')");
        // The key adds a running count, so two accounts with the same nickname still get different
        // keys. The returned id is the database's row id, not that count.
        std::string key = std::string(nickname) + "#" + std::to_string(++accounts_);
        stmt->bind(1, nickname).bind(2, key);
        EXPECT_TRUE(stmt->run().ok());
        return conn_->last_insert_rowid();
    }

    void set_owner(std::int64_t id) {
        // Writes the single profile row, id 1, whose owner_id the owner lookups read.
        exec("INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,'srv',NULL," + std::to_string(id) + ")");
    }

    std::int64_t role(std::string_view name, std::string_view config, std::string_view color = "#112233") {
        // No id is given, so the database picks it. The new row id is returned for use with assign
        // and set_config.
        auto stmt = conn_->prepare("INSERT INTO server_roles(name,color,config) VALUES (?1,?2,?3)");
        stmt->bind(1, name).bind(2, color).bind(3, config);
        EXPECT_TRUE(stmt->run().ok());
        return conn_->last_insert_rowid();
    }

    void set_config(std::int64_t role_id, std::string_view config) {
        auto stmt = conn_->prepare("UPDATE server_roles SET config=?1 WHERE id=?2");
        stmt->bind(1, config).bind(2, role_id);
        EXPECT_TRUE(stmt->run().ok());
    }

    // A column of one row, as text.
    std::string text(const std::string& sql) {
        auto stmt = conn_->prepare(sql);
        if (!stmt || !stmt->step().ok()) {
            ADD_FAILURE() << sql;
            return {};
        }
        return std::string(stmt->column_text(0));
    }

    // The member's role ids, ascending, joined by commas.
    std::string roles_of(std::int64_t account_id) {
        // group_concat yields NULL when the member holds no roles, so COALESCE turns that into an
        // empty string. The inner query sorts the ids first.
        return text("SELECT COALESCE(group_concat(role_id),'') FROM (SELECT role_id FROM server_member_roles "
                    "WHERE account_id=" + std::to_string(account_id) + " ORDER BY role_id)");
    }

    void assign(std::int64_t account_id, std::int64_t role_id) {
        exec("INSERT INTO server_member_roles(account_id,role_id) VALUES (" + std::to_string(account_id) + "," +
             std::to_string(role_id) + ")");
    }

private:
    // The connection every helper goes through; it lives as long as the fixture.
    std::unique_ptr<db::Connection> conn_;
    // Counts account() calls and feeds the key suffix.
    int accounts_ = 0;
};

}  // namespace marovale::members::test
