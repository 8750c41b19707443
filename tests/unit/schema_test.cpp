/*
 * Runs open_database on real SQLite files in a temporary directory and checks what it leaves: the
 * full schema and seed rows on a new file, extra columns on older tables, defaults seeded once
 * behind a marker table, a complete rollback when any step fails, and SQLite's own message for a
 * file that is not a database. The helpers open a separate raw connection on each call, so each
 * check sees only what open_database committed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/db/database.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::db {
namespace {

using marovale::test::TempDir;

// Collects column 0 of every row as text, with SQL NULL turned into the string "NULL"; a statement
// that fails to prepare fails the test with SQLite's message.
std::vector<std::string> query_column(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto* t = sqlite3_column_text(stmt, 0);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
}

// Runs a whole script of statements in one sqlite3_exec call, used to build older layouts before
// open_database sees the file.
void exec(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(raw);
}

// The schema text of every object plus the seeded role, voice and marker rows, compared before and
// after a second open to show that rerunning changes nothing.
std::string dump(const std::string& path) {
    std::string all;
    for (auto& s : query_column(path, "SELECT sql FROM sqlite_master ORDER BY name")) all += s + "\n";
    for (auto& s : query_column(path, "SELECT id||'|'||name||'|'||color||'|'||config FROM server_roles")) all += s + "\n";
    for (auto& s : query_column(path, "SELECT id||'|'||name FROM voice_channels ORDER BY id")) all += s + "\n";
    for (auto& s : query_column(path, "SELECT id FROM voice_channel_defaults")) all += s + "\n";
    return all;
}

TEST(Schema, NewFileGetsEveryTableIndexAndSeedAndASecondRunChangesNothing) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    std::string error;
    ASSERT_TRUE(open_database(path, error)) << error;
    EXPECT_EQ(query_column(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"accounts", "member_directory_version", "messages", "server_member_roles",
                                        "server_profile", "server_roles", "sessions", "voice_channel_defaults",
                                        "voice_channels"}));
    // Automatic indexes have no sql text, so this filter keeps only the indexes the schema
    // creates.
    EXPECT_EQ(query_column(path, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"accounts_nickname_nocase", "messages_channel_id", "messages_everyone_idx"}));
    // Ordering by rowid shows the order in which the default channels were inserted.
    EXPECT_EQ(query_column(path, "SELECT id||'|'||name FROM voice_channels ORDER BY rowid"),
              (std::vector<std::string>{"lobby|Лобби", "team|Тактическая", "afk|AFK"}));
    EXPECT_EQ(query_column(path, "SELECT name||'|'||color FROM server_roles"),
              (std::vector<std::string>{"@everyone|#a2a4b3"}));
    std::string before = dump(path);
    ASSERT_TRUE(open_database(path, error)) << error;
    EXPECT_EQ(dump(path), before);
}

// A four-column messages table must end with the new columns appended in this order, and its
// existing row must get channel 'general', a null reply_to and account_id, and mention_everyone 0.
TEST(Schema, OldMessagesTableGainsItsColumnsWithDefaults) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    exec(path,
         "CREATE TABLE messages (id INTEGER PRIMARY KEY, name TEXT NOT NULL, text TEXT NOT NULL, "
         "sent_at INTEGER NOT NULL DEFAULT (unixepoch()));"
         "INSERT INTO messages(name,text) VALUES ('old','hello');");
    std::string error;
    ASSERT_TRUE(open_database(path, error)) << error;
    EXPECT_EQ(query_column(path, "SELECT name FROM pragma_table_info('messages')"),
              (std::vector<std::string>{"id", "name", "text", "sent_at", "channel", "reply_to", "account_id",
                                        "mention_everyone"}));
    EXPECT_EQ(query_column(path, "SELECT channel||'|'||COALESCE(reply_to,'NULL')||'|'||COALESCE(account_id,'NULL')||'|'||"
                                 "mention_everyone FROM messages"),
              (std::vector<std::string>{"general|NULL|NULL|0"}));
    // The old layout ends with the same three indexes as a new file.
    EXPECT_EQ(query_column(path, "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
              (std::vector<std::string>{"3"}));
}

// config is added before the seeding, so the rows already there get '{}', and the existing id 0
// row keeps its own color instead of the seed's.
TEST(Schema, RolesTableWithoutConfigGainsItBeforeTheSeedAndKeepsAnOldBuiltInRow) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    exec(path,
         "CREATE TABLE server_roles (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL);"
         "INSERT INTO server_roles VALUES (0,'@everyone','#123456'),(7,'Mods','#00ff00');");
    std::string error;
    ASSERT_TRUE(open_database(path, error)) << error;
    EXPECT_EQ(query_column(path, "SELECT id||'|'||color||'|'||config FROM server_roles ORDER BY id"),
              (std::vector<std::string>{"0|#123456|{}", "7|#00ff00|{}"}));
}

// A seed id already present does not stop the seeding: the existing 'team' row keeps its name, the
// other two defaults follow it, and the marker table then holds one row with id 1.
TEST(Schema, DefaultVoiceIdAlreadyPresentWithoutMarkerStillStarts) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    exec(path,
         "CREATE TABLE voice_channels (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL);"
         "INSERT INTO voice_channels VALUES ('team','Мой канал');");
    std::string error;
    ASSERT_TRUE(open_database(path, error)) << error;
    EXPECT_EQ(query_column(path, "SELECT id||'|'||name FROM voice_channels ORDER BY rowid"),
              (std::vector<std::string>{"team|Мой канал", "lobby|Лобби", "afk|AFK"}));
    EXPECT_EQ(query_column(path, "SELECT id FROM voice_channel_defaults"), (std::vector<std::string>{"1"}));
}

// Once the marker exists, a later open restores neither the deleted default nor the renamed one's
// name.
TEST(Schema, DeletedDefaultsAreNotRecreated) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    std::string error;
    ASSERT_TRUE(open_database(path, error));
    exec(path, "DELETE FROM voice_channels WHERE id='afk'; UPDATE voice_channels SET name='X' WHERE id='team';");
    ASSERT_TRUE(open_database(path, error));
    EXPECT_EQ(query_column(path, "SELECT id||'|'||name FROM voice_channels ORDER BY rowid"),
              (std::vector<std::string>{"lobby|Лобби", "team|X"}));
}

TEST(Schema, AFailingStepRollsEverythingBack) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    // A trigger that refuses the voice seeds makes a late step fail after many have run.
    exec(path,
         "CREATE TABLE voice_channels (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL);"
         "CREATE TRIGGER refuse BEFORE INSERT ON voice_channels BEGIN SELECT RAISE(ABORT,'refused'); END;");
    std::string error;
    EXPECT_FALSE(open_database(path, error));
    // The error is the trigger's own message, and afterwards only the objects made before the run
    // exist, so every table created earlier in the same run was rolled back.
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(query_column(path, "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"refuse", "sqlite_autoindex_voice_channels_1", "voice_channels"}));
}

// A plain text file must fail with SQLite's own message for a file that is not a database.
TEST(Schema, NotADatabaseFails) {
    TempDir dir;
    std::string path = dir.path + "/marovale.sqlite3";
    FILE* f = fopen(path.c_str(), "w");
    fputs("this is not a database file at all, just text that is long enough to be a header....", f);
    fclose(f);
    std::string error;
    EXPECT_FALSE(open_database(path, error));
    EXPECT_EQ(error, "file is not a database");
}

}  // namespace
}  // namespace marovale::db
