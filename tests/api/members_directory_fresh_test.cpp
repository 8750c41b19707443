// The directory is kept built between reads: every route that changes accounts, roles or
// assignments, and SQL from outside the server, must show at the very next read.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "server/db/sqlite.hpp"
#include "tests/api/members_fixture.hpp"

namespace marovale::test {
namespace {

// Adds a way to change the database through a separate SQLite connection, outside the server's
// routes.
class DirectoryFresh : public MembersServer {
protected:
    // Opens the server's own database file under the temp directory and runs text on it. A
    // directory read can show such a change only if the server picks up data written by another
    // connection.
    void outside_sql(const std::string& text) {
        std::string error;
        auto conn = db::Connection::open(dir_.path + "/data/marovale.sqlite3", 5000, error);
        ASSERT_TRUE(conn) << error;
        ASSERT_TRUE(conn->exec_quiet(text, error)) << text << ": " << error;
    }
};

// Every step changes one thing. The next directory read must differ from the read just before it
// and must contain the step's expected piece.
TEST_F(DirectoryFresh, EveryChangeShowsAtTheNextRead) {
    Member owner = owner_of_server("Owner");
    Member bob = member("bob");
    // Set by the role created step and used by later steps, so the steps must run in array order.
    std::int64_t mods = 0;
    // bob's exact entry with the given roles text. online is true because bob reads the directory
    // before every check.
    const auto bob_entry = [&](const std::string& roles) {
        return R"({"id":)" + std::to_string(bob.id) + R"(,"name":"bob","online":true,"roles":[)" + roles + "]}";
    };

    // shows is a function, so it builds its text after the change and can use the current mods and
    // bob.id.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<std::string()> shows;  // a piece of the next answer
    };
    // Settings copied copies role 0 onto mods, so mods takes the built-in colour #a2a4b3 but keeps
    // the name Mods2. Role deleted expects bob to have no roles, because mods was his only one.
    // The outside assignment writes role 0 directly to the table and expects the outside rename to
    // show as well.
    const Step steps[] = {
        {"sign-up", [&] { member("carol"); }, [] { return std::string(R"("name":"carol","online":false)"); }},
        {"role created",
         [&] { mods = create_role(owner, R"({"name":"Mods","color":"#123456"})"); },
         [] { return std::string(R"("name":"Mods","color":"#123456")"); }},
        {"role updated",
         [&] {
             auto r = save(owner, R"({"id":)" + std::to_string(mods) + R"(,"name":"Mods2","color":"#654321"})");
             EXPECT_EQ(r.status, 200) << r.body;
         },
         [] { return std::string(R"("name":"Mods2","color":"#654321")"); }},
        {"role assigned",
         [&] {
             EXPECT_EQ(assign(owner, std::to_string(bob.id), "{\"roles\":[" + std::to_string(mods) + "]}").status, 204);
         },
         [&] { return bob_entry(std::to_string(mods)); }},
        {"role duplicated", [&] { EXPECT_EQ(duplicate(owner, std::to_string(mods)).status, 200); },
         [] { return std::string(R"x("name":"Mods2 (копия)","color":"#654321")x"); }},
        {"settings copied",
         [&] { EXPECT_EQ(copy(owner, "0", R"({"target":)" + std::to_string(mods) + "}").status, 204); },
         [] { return std::string(R"("name":"Mods2","color":"#a2a4b3")"); }},
        {"role deleted", [&] { EXPECT_EQ(remove(owner, std::to_string(mods)).status, 204); },
         [&] { return bob_entry(""); }},
        {"outside rename",
         [&] { outside_sql("UPDATE accounts SET nickname='Роберт' WHERE id=" + std::to_string(bob.id)); },
         [] { return std::string(R"("name":"Роберт","online":true)"); }},
        {"outside assignment",
         [&] { outside_sql("INSERT INTO server_member_roles VALUES (" + std::to_string(bob.id) + ",0)"); },
         [&] { return R"({"id":)" + std::to_string(bob.id) + R"(,"name":"Роберт","online":true,"roles":[0]})"; }},
    };

    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // bob reads twice first, so whatever the directory keeps is warm and bob is online.
        ASSERT_EQ(directory(bob).status, 200);
        // The second read is the baseline, taken after the first read has made bob online.
        const std::string before = directory(bob).body;
        s.change();
        auto after = directory(bob);
        ASSERT_EQ(after.status, 200) << after.body;
        // Without this check, a piece already present before the change, for example in an
        // unchanged answer, would pass.
        EXPECT_NE(after.body, before);
        EXPECT_NE(after.body.find(s.shows()), std::string::npos) << after.body;
    }
}

}  // namespace
}  // namespace marovale::test
