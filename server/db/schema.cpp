#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "server/db/database.hpp"
#include "server/members/role_seed.hpp"

namespace marovale::db {
namespace {

constexpr std::string_view kMessages =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    sent_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
    "    channel TEXT NOT NULL DEFAULT 'general',\n"
    "    reply_to INTEGER,\n"
    "    account_id INTEGER REFERENCES accounts(id),\n"
    "    mention_everyone INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr std::string_view kMessagesChannelIndex =
    "CREATE INDEX IF NOT EXISTS messages_channel_id ON messages (channel, id);";

constexpr std::string_view kAccountTables =
    "CREATE TABLE IF NOT EXISTS accounts (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    nickname TEXT NOT NULL,\n"
    "    key TEXT NOT NULL UNIQUE,\n"
    "    password_hash TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS sessions (\n"
    "    token_hash BLOB PRIMARY KEY,\n"
    "    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    expires_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS server_profile (\n"
    "    id INTEGER PRIMARY KEY CHECK(id=1),\n"
    "    name TEXT NOT NULL,\n"
    "    icon TEXT,\n"
    "    owner_id INTEGER NOT NULL REFERENCES accounts(id)\n"
    ");";

constexpr std::string_view kRoleTables =
    "CREATE TABLE IF NOT EXISTS server_roles (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    color TEXT NOT NULL,\n"
    "    config TEXT NOT NULL DEFAULT '{}'\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS server_member_roles (\n"
    "    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    role_id INTEGER NOT NULL REFERENCES server_roles(id) ON DELETE CASCADE,\n"
    "    PRIMARY KEY (account_id,role_id)\n"
    ");";

// The defaults are seeded once in the life of a file. OR IGNORE keeps a file whose
// channel table already holds a default id (while the marker is missing) starting.
constexpr std::string_view kVoiceTables =
    "CREATE TABLE IF NOT EXISTS voice_channels (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS voice_channel_defaults (id INTEGER PRIMARY KEY);\n"
    "INSERT OR IGNORE INTO voice_channels(id,name) SELECT 'lobby','Лобби'\n"
    "    WHERE NOT EXISTS (SELECT 1 FROM voice_channel_defaults);\n"
    "INSERT OR IGNORE INTO voice_channels(id,name) SELECT 'team','Тактическая'\n"
    "    WHERE NOT EXISTS (SELECT 1 FROM voice_channel_defaults);\n"
    "INSERT OR IGNORE INTO voice_channels(id,name) SELECT 'afk','AFK'\n"
    "    WHERE NOT EXISTS (SELECT 1 FROM voice_channel_defaults);\n"
    "INSERT OR IGNORE INTO voice_channel_defaults(id) VALUES (1);";

constexpr std::string_view kMessagesEveryoneIndex =
    "CREATE INDEX IF NOT EXISTS messages_everyone_idx ON messages(id) WHERE mention_everyone=1;";

// The member directory lists accounts by nickname without letter case; without this index
// every directory poll sorts the whole accounts join in a temporary tree.
constexpr std::string_view kAccountsNicknameIndex =
    "CREATE INDEX IF NOT EXISTS accounts_nickname_nocase ON accounts(nickname COLLATE NOCASE, id);";

// The member directory's built part is kept between reads while this number stands still.
// Triggers bump it, so writes made by any process to the file are seen, in the same
// snapshot as the rows they changed. The server profile is not counted: the owner is read
// fresh with the caller's rights.
constexpr std::string_view kDirectoryVersion =
    "CREATE TABLE IF NOT EXISTS member_directory_version (\n"
    "    id INTEGER PRIMARY KEY CHECK(id=1),\n"
    "    version INTEGER NOT NULL\n"
    ");\n"
    "INSERT OR IGNORE INTO member_directory_version(id,version) VALUES (1,0);\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_account_added AFTER INSERT ON accounts\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_account_removed AFTER DELETE ON accounts\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_account_renamed AFTER UPDATE OF id,nickname ON accounts\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_role_added AFTER INSERT ON server_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_role_removed AFTER DELETE ON server_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_role_changed AFTER UPDATE ON server_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_assignment_added AFTER INSERT ON server_member_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_assignment_removed AFTER DELETE ON server_member_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS member_directory_assignment_changed AFTER UPDATE ON server_member_roles\n"
    "    BEGIN UPDATE member_directory_version SET version=version+1 WHERE id=1; END;";

bool run(Connection& conn, std::string_view sql, std::string& error) { return conn.exec_quiet(sql, error); }

bool column_names(Connection& conn, std::string_view table, std::vector<std::string>& names, std::string& error) {
    std::string sql = "PRAGMA table_info(" + std::string(table) + ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        error = conn.error_message();
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        names.emplace_back(p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1))) : "");
    }
    if (rc != SQLITE_DONE) error = conn.error_message();
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool ensure_role_tables(Connection& conn, std::string& error) {
    if (!run(conn, kRoleTables, error)) return false;
    std::vector<std::string> roles;
    if (!column_names(conn, "server_roles", roles, error)) return false;
    if (!has(roles, "config") &&
        !run(conn, "ALTER TABLE server_roles ADD COLUMN config TEXT NOT NULL DEFAULT '{}';", error))
        return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.raw(),
                           "INSERT OR IGNORE INTO server_roles(id,name,color,config) VALUES (0,'@everyone','#a2a4b3',?1)",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        error = conn.error_message();
        return false;
    }
    auto seed = members::everyone_seed_config();
    sqlite3_bind_text64(stmt, 1, seed.data(), seed.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) error = conn.error_message();
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool schema_steps(Connection& conn, std::string& error) {
    if (!run(conn, kMessages, error)) return false;
    // Read once: the later tests on messages use this list, not a fresh one.
    std::vector<std::string> messages;
    if (!column_names(conn, "messages", messages, error)) return false;
    if (!has(messages, "channel") &&
        !run(conn, "ALTER TABLE messages ADD COLUMN channel TEXT NOT NULL DEFAULT 'general';", error))
        return false;
    if (!has(messages, "reply_to") && !run(conn, "ALTER TABLE messages ADD COLUMN reply_to INTEGER;", error))
        return false;
    if (!run(conn, kMessagesChannelIndex, error)) return false;
    if (!run(conn, kAccountTables, error)) return false;
    if (!ensure_role_tables(conn, error)) return false;
    if (!run(conn, kVoiceTables, error)) return false;
    if (!has(messages, "account_id") &&
        !run(conn, "ALTER TABLE messages ADD COLUMN account_id INTEGER REFERENCES accounts(id);", error))
        return false;
    if (!has(messages, "mention_everyone") &&
        !run(conn, "ALTER TABLE messages ADD COLUMN mention_everyone INTEGER NOT NULL DEFAULT 0;", error))
        return false;
    return run(conn, kMessagesEveryoneIndex, error) && run(conn, kAccountsNicknameIndex, error) &&
           run(conn, kDirectoryVersion, error);
}

constexpr int kBusyTimeoutMs = 5000;

// Entering WAL takes the file's exclusive lock, and SQLite asks no busy handler for that one:
// a file that another process is writing would fail at once. So the busy timeout's wait is
// made here, in short steps, on the starting main thread.
bool switch_to_wal(Connection& conn, std::string& error) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        if (conn.exec_quiet("PRAGMA journal_mode=WAL", error)) return true;
        const int code = sqlite3_errcode(conn.raw()) & 0xff;
        const auto now = Clock::now();
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - now));
    }
}

}  // namespace

void configure_sqlite() { sqlite3_config(SQLITE_CONFIG_URI, 0); }

bool init_schema(Connection& conn, std::string& error) {
    if (!run(conn, "BEGIN IMMEDIATE", error)) return false;
    if (schema_steps(conn, error) && run(conn, "COMMIT", error)) return true;
    if (conn.in_transaction()) {
        std::string ignored;
        run(conn, "ROLLBACK", ignored);
    }
    return false;
}

std::unique_ptr<Connection> open_database(const std::string& path, std::string& error) {
    auto conn = Connection::open(path, kBusyTimeoutMs, error);
    if (!conn) return nullptr;
    if (!conn->exec_quiet("PRAGMA foreign_keys=ON", error)) return nullptr;
    // WAL lets a poll read without taking and dropping file locks on every statement, which
    // is what bounds the polling load; FULL keeps every acknowledged change through a power loss.
    if (!switch_to_wal(*conn, error)) return nullptr;
    if (!conn->exec_quiet("PRAGMA synchronous=FULL", error)) return nullptr;
    if (!init_schema(*conn, error)) return nullptr;
    return conn;
}

}  // namespace marovale::db
