/*
 * Checks that load_member_directory, given a connection, the viewing account and the ids currently
 * online, answers one record holding the owner, every member with their role ids, every role with
 * its settings, and the viewer's summed rights. The tests compare the record's JSON text exactly,
 * so field order, member order and the canonical settings text are all part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/members/directory.hpp"
#include "server/members/role_seed.hpp"
#include "server/records/role_records.hpp"
#include "tests/unit/members_fixture.hpp"

namespace marovale::members {
namespace {

using test::MembersDb;
using test::rights_config;

// A fresh database already holds @everyone as role 0 with the seeded settings, but no row in
// server_member_roles, so members list no roles. With no profile row the owner is null, and the
// viewer's rights are the seed's: all true except move_members.
TEST(MemberDirectory, NewDatabaseHoldsOnlyTheSeededEveryoneRole) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    auto d = load_member_directory(db.conn(), a, {a});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(records::to_json(*d),
              std::string(R"({"owner_id":null,"members":[{"id":1,"name":"alice","online":true,"roles":[]}],)") +
                  R"("roles":[{"id":0,"name":"@everyone","color":"#a2a4b3","config":)" +
                  std::string(everyone_seed_config()) +
                  R"(}],"rights":{"view_channels":true,"send_messages":true,"mention_everyone":true,)"
                  R"("connect_voice":true,"stream":true,"move_members":false}})");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_member_roles"), 0);
}

// Bob's roles come back ascending as [3,7] although 7 was assigned first, and members are ordered
// by name case-insensitively (Alice, bob, carol), not by id.
TEST(MemberDirectory, WritesTheExactRecord) {
    MembersDb db;
    std::int64_t bob = db.account("bob");
    db.account("Alice");
    std::int64_t carol = db.account("carol");
    db.set_owner(carol);
    // @everyone is given hoist false and only view_channels, so the expected @everyone entry
    // differs from the seed.
    db.set_config(0, rights_config({"view_channels"}, false));
    db.exec("INSERT INTO server_roles(id,name,color,config) VALUES (3,'Three','#333333','{}')");
    db.exec("INSERT INTO server_roles(id,name,color,config) VALUES (7,'Seven \"q\"','#777777','" +
            rights_config({"stream"}) + "')");
    db.assign(bob, 7);
    db.assign(bob, 3);
    db.assign(carol, 3);

    // Rights are summed for the viewer, bob, not for the owner carol: view_channels from @everyone
    // plus stream from role 7, while role 3 adds nothing. Alice is left out of the online list, so
    // she shows online false.
    auto d = load_member_directory(db.conn(), bob, {bob, carol});
    ASSERT_TRUE(d.ok());
    const std::string none = R"("rights":{"view_channels":false,"send_messages":false,"mention_everyone":false,)"
                             R"("connect_voice":false,"stream":false,"move_members":false})";
    const std::string expected =
        R"({"owner_id":3,"members":[)"
        R"({"id":2,"name":"Alice","online":false,"roles":[]},)"
        R"({"id":1,"name":"bob","online":true,"roles":[3,7]},)"
        R"({"id":3,"name":"carol","online":true,"roles":[3]}],)"
        R"("roles":[{"id":0,"name":"@everyone","color":"#a2a4b3","config":{"style":"solid","secondary":"#8ab7ff",)"
        R"("icon":null,"hoist":false,"rights":{"view_channels":true,"send_messages":false,"mention_everyone":false,)"
        R"("connect_voice":false,"stream":false,"move_members":false}}},)"
        R"({"id":3,"name":"Three","color":"#333333","config":{"style":"solid","secondary":"#8ab7ff","icon":null,)"
        R"("hoist":true,)" + none + R"(}},)"
        R"({"id":7,"name":"Seven \"q\"","color":"#777777","config":)" + rights_config({"stream"}) + R"(}],)"
        R"("rights":{"view_channels":true,"send_messages":false,"mention_everyone":false,"connect_voice":false,)"
        R"("stream":true,"move_members":false}})";
    EXPECT_EQ(records::to_json(*d), expected);
}

// The owner's answer carries all six rights even though @everyone grants none, and an empty online
// list is accepted.
TEST(MemberDirectory, OwnersAnswerCarriesEveryRight) {
    MembersDb db;
    std::int64_t owner = db.account("owner");
    db.set_owner(owner);
    db.set_config(0, rights_config({}));
    auto d = load_member_directory(db.conn(), owner, {});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->owner_id, owner);
    EXPECT_EQ(d->rights, (records::Rights{true, true, true, true, true, true}));
}

TEST(MemberDirectory, OrdersNicknamesByAsciiCaseFoldingThenId) {
    MembersDb db;
    // NOCASE folds only A-Z: Cyrillic capitals sort before small letters by code point.
    for (const char* n : {"carol", "bob", "Alice", "alice", "Яна", "ания", "Борис", "_x"}) db.account(n);
    // Account 1 is carol, the first one inserted. "_x" comes first because '_' sorts below the
    // folded lower-case letters, and Alice/3 precedes alice/4 because the names compare equal and
    // the lower id wins.
    auto d = load_member_directory(db.conn(), 1, {});
    ASSERT_TRUE(d.ok());
    std::string order;
    for (const auto& m : d->members) order += m.name + "/" + std::to_string(m.id) + " ";
    EXPECT_EQ(order, "_x/8 Alice/3 alice/4 bob/2 carol/1 Борис/7 Яна/5 ания/6 ");
}

// A role whose stored settings do not parse makes the whole read fail with kStorageError; the role
// is not merely skipped.
TEST(MemberDirectory, UnreadableRoleSettingsFailTheWholeRead) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    db.role("broken", "[1]");  // style must be a text
    auto d = load_member_directory(db.conn(), a, {});
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), kStorageError);
}

}  // namespace
}  // namespace marovale::members
