// The directory keeps its built member and role lists between reads. Whatever writes the
// file, and by whichever connection, the next read must be exactly what a fresh build says.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/db/database.hpp"
#include "server/db/db_task.hpp"
#include "server/members/directory.hpp"
#include "tests/support/server_process.hpp"
#include "tests/unit/members_fixture.hpp"

namespace marovale::members {
namespace {

using marovale::test::TempDir;
using test::rights_config;

// The serving side reads on a reader connection, as the bulk lane does; the fixture's own
// connection stands for another process writing the same file.
class DirectoryCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        path_ = dir_.path + "/marovale.sqlite3";
        outside_ = db::open_database(path_, error);
        ASSERT_TRUE(outside_) << error;
        reader_ = db::Connection::open_reader(path_, 5000, error);
        ASSERT_TRUE(reader_) << error;
    }

    void exec(const std::string& sql) {
        std::string error;
        ASSERT_TRUE(outside_->exec_quiet(sql, error)) << sql << ": " << error;
    }

    // The cached answer, checked against a fresh build on the same snapshot.
    std::string read(std::int64_t caller, const OnlineSet& online) {
        ReadTransaction snapshot(*reader_);
        EXPECT_TRUE(snapshot.begun());
        auto text = member_directory_text(*reader_, &cache_, caller, online);
        auto fresh = load_member_directory(*reader_, caller, online);
        EXPECT_TRUE(text.ok() && fresh.ok());
        if (!text.ok() || !fresh.ok()) return "<failed>";
        EXPECT_EQ(*text, records::to_json(*fresh));
        return *text;
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<db::Connection> outside_;
    std::unique_ptr<db::Connection> reader_;
    DirectoryCache cache_;
};

TEST_F(DirectoryCacheTest, EveryOutsideWriteShowsAtTheNextReadByteForByte) {
    // Names that look like the written JSON, escapes, a zero byte and a multi-byte text:
    // the online flags go in by offset, so any mismatch there shifts a whole answer.
    exec("INSERT INTO accounts(id,nickname,key,password_hash) VALUES "
         "(1,'owner','k1','x'),(2,'x\",\"online\":false,\"roles\":[0]}','k2','x'),"
         "(3,'back\\slash\"','k3','x'),(4,'Ёжик'||char(0)||'ночь','k4','x'),(5,'','k5','x')");
    exec("INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,'srv',NULL,1)");
    exec("INSERT INTO server_roles(id,name,color,config) VALUES (3,'Mods','#333333','" +
         rights_config({"stream"}) + "')");
    exec("INSERT INTO server_member_roles VALUES (2,3),(4,3)");

    struct Write {
        const char* what;
        std::string sql;
    };
    const Write writes[] = {
        {"account added", "INSERT INTO accounts(id,nickname,key,password_hash) VALUES (6,'new','k6','x')"},
        {"account renamed", "UPDATE accounts SET nickname='Aaron' WHERE id=3"},
        {"account removed, its roles cascading", "DELETE FROM accounts WHERE id=4"},
        {"role added", "INSERT INTO server_roles(id,name,color,config) VALUES (9,'Nine','#999999','{}')"},
        {"role renamed", "UPDATE server_roles SET name='Moderators' WHERE id=3"},
        {"role recoloured", "UPDATE server_roles SET color='#010203' WHERE id=9"},
        {"role settings changed", "UPDATE server_roles SET config='" + rights_config({"move_members"}) + "' WHERE id=3"},
        {"everyone changed", "UPDATE server_roles SET config='" + rights_config({}) + "' WHERE id=0"},
        {"assignment added", "INSERT INTO server_member_roles VALUES (5,9),(5,3)"},
        {"assignment moved", "UPDATE server_member_roles SET role_id=9 WHERE account_id=2"},
        {"assignment removed", "DELETE FROM server_member_roles WHERE account_id=5 AND role_id=3"},
        {"role removed, its assignments cascading", "DELETE FROM server_roles WHERE id=9"},
        {"owner changed", "UPDATE server_profile SET owner_id=5"},
        {"profile removed", "DELETE FROM server_profile"},
        // With the version row gone nothing is kept, and every read builds afresh.
        {"version row removed", "DELETE FROM member_directory_version"},
        {"then an account renamed", "UPDATE accounts SET nickname='zed' WHERE id=6"},
        {"then a role renamed", "UPDATE server_roles SET name='M' WHERE id=3"},
    };
    const OnlineSet online{2, 5, 6};
    std::string before = read(2, online);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        // Twice, so the second certainly came from what the first kept.
        EXPECT_EQ(read(2, online), before);
        exec(w.sql);
        std::string after = read(2, online);
        if (w.sql.find("member_directory_version") == std::string::npos) {
            EXPECT_NE(after, before);
        }
        before = after;
    }
}

TEST_F(DirectoryCacheTest, OnlineStateAndTheCallersRightsAreNeverTakenFromThePart) {
    exec("INSERT INTO accounts(id,nickname,key,password_hash) VALUES (1,'a','k1','x'),(2,'b','k2','x')");
    exec("INSERT INTO server_roles(id,name,color,config) VALUES (3,'S','#333333','" + rights_config({"stream"}) +
         "')");
    exec("INSERT INTO server_member_roles VALUES (2,3)");
    const std::string a_alone = read(1, {1});
    const std::string b_both = read(2, {1, 2});
    EXPECT_NE(b_both.find(R"({"id":2,"name":"b","online":true,"roles":[3]})"), std::string::npos) << b_both;
    EXPECT_NE(b_both.find(R"("stream":true,"move_members":false}})"), std::string::npos) << b_both;
    EXPECT_EQ(read(1, {1}), a_alone);
    EXPECT_EQ(read(2, {}).find("\"online\":true"), std::string::npos);
}

// The flags written for one online set are kept for the next reads with the same set; any
// other set, or a new part with the same set, must show at once.
TEST_F(DirectoryCacheTest, AKeptOnlinePatchNeverOutlivesItsSetOrItsPart) {
    exec("INSERT INTO accounts(id,nickname,key,password_hash) VALUES (1,'a','k1','x'),(2,'b','k2','x'),"
         "(3,'c','k3','x')");
    struct Step {
        const char* what;
        OnlineSet online;
        std::string sql;  // written before the read
        bool reuses;      // the read before left the patch this one needs
    };
    const Step steps[] = {
        {"first read", {1, 2}, "", false},
        {"same set", {1, 2}, "", true},
        {"one more online", {1, 2, 3}, "", false},
        {"same size, another member", {1, 3}, "", false},
        {"one fewer", {3}, "", false},
        {"nobody", {}, "", false},
        {"back to the first set", {1, 2}, "", false},
        {"same set, the members changed", {1, 2}, "UPDATE accounts SET nickname='z' WHERE id=1", false},
        {"same set again", {1, 2}, "", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.sql.empty()) exec(step.sql);
        const auto kept = cache_.patched();
        read(1, step.online);  // checked against a fresh build
        const auto now = cache_.patched();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->online, step.online.ids());
        EXPECT_EQ(now == kept, step.reuses);
    }
}

TEST_F(DirectoryCacheTest, WritesTheDirectoryDoesNotShowLeaveTheVersionAlone) {
    exec("INSERT INTO accounts(id,nickname,key,password_hash) VALUES (1,'a','k1','x')");
    auto version = [&] {
        auto stmt = outside_->prepare("SELECT version FROM member_directory_version");
        EXPECT_TRUE(stmt.ok() && stmt->step().ok());
        return stmt->column_int64(0);
    };
    const auto start = version();
    // Messages and sessions are written all the time; each would throw the kept part away.
    exec("INSERT INTO messages(name,text) VALUES ('a','hi')");
    exec("INSERT INTO sessions VALUES (x'00',1,0)");
    exec("DELETE FROM sessions");
    exec("UPDATE accounts SET password_hash='y' WHERE id=1");
    exec("INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,'srv',NULL,1)");
    exec("UPDATE server_profile SET name='other', icon='i'");
    EXPECT_EQ(version(), start);
}

}  // namespace
}  // namespace marovale::members
