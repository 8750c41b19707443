/*
 * Checks the owner lookup, the seeded @everyone settings, and effective_rights. Rights are the
 * union of @everyone and the roles a member holds. The owner alone gets all of them, without any
 * role being read. Each test builds its own in-memory database through MembersDb.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/db/database.hpp"
#include "server/members/rights.hpp"
#include "server/members/role_seed.hpp"
#include "server/records/role_records.hpp"
#include "tests/unit/members_fixture.hpp"

namespace marovale::members {
namespace {

using test::MembersDb;
using test::rights_config;

// Field order in MemberRights is view_channels, send_messages, mention_everyone, connect_voice,
// stream, move_members.
constexpr MemberRights kNone{};
// The seed grants everything except move_members.
constexpr MemberRights kEveryoneSeed{true, true, true, true, true, false};
constexpr MemberRights kAll{true, true, true, true, true, true};

// Before any profile row exists the lookup succeeds with an empty optional rather than failing.
TEST(ServerOwner, IsNoneBeforeSetupAndTheProfileOwnerAfter) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    auto before = server_owner_id(db.conn());
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before->has_value());
    db.set_owner(a);
    auto after = server_owner_id(db.conn());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), a);
}

// The seed text must equal the canonical JSON of the defaults with hoist off and the seed rights.
// Parsing it back must give the same settings.
TEST(EveryoneSeed, IsTheCanonicalTextOfTheBuiltInSettings) {
    records::RoleConfig seed = records::default_role_config();
    seed.hoist = false;
    seed.rights = kEveryoneSeed;
    EXPECT_EQ(records::role_config_json(seed), everyone_seed_config());
    auto read = parse_role_config(everyone_seed_config());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), seed);
}

TEST(EffectiveRights, NewMemberHasTheSeededEveryoneRights) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    auto r = effective_rights(db.conn(), a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), kEveryoneSeed);
}

// Each case: what @everyone grants, the member's roles, and the expected sum.
struct RightsCase {
    const char* what;
    std::string everyone;
    std::vector<std::string> roles;  // settings of the roles the member holds
    std::vector<std::string> others;  // roles that exist but are not the member's
    MemberRights expected;
};

// move_members set on @everyone is dropped while stream is kept, but an ordinary role can grant
// it. Roles nobody holds add nothing, and "{}" reads as all rights off.
TEST(EffectiveRights, AreTheUnionOfEveryoneAndTheMembersRoles) {
    const RightsCase cases[] = {
        {"nothing anywhere", rights_config({}), {}, {}, kNone},
        {"one role adds to @everyone", rights_config({"view_channels"}), {rights_config({"stream"})}, {},
         {true, false, false, false, true, false}},
        {"two roles and @everyone", rights_config({"view_channels"}),
         {rights_config({"send_messages"}), rights_config({"connect_voice", "move_members"})}, {},
         {true, true, false, true, false, true}},
        {"@everyone cannot grant move_members", rights_config({"move_members", "stream"}), {}, {},
         {false, false, false, false, true, false}},
        {"an ordinary role grants move_members", rights_config({}), {rights_config({"move_members"})}, {},
         {false, false, false, false, false, true}},
        {"roles of nobody grant nothing", rights_config({}), {}, {rights_config({"view_channels", "move_members"})},
         kNone},
        {"empty settings grant nothing", "{}", {"{}"}, {}, kNone},
    };
    for (const auto& c : cases) {
        // A fresh database per case keeps roles from one case out of the next.
        MembersDb db;
        std::int64_t owner = db.account("owner");
        // An owner is set so that the member is an ordinary non-owner and the union rule applies.
        db.set_owner(owner);
        std::int64_t m = db.account("member");
        db.set_config(0, c.everyone);
        for (const auto& config : c.roles) db.assign(m, db.role("r", config));
        for (const auto& config : c.others) db.role("other", config);
        auto r = effective_rights(db.conn(), m);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r.value(), c.expected) << c.what;
    }
}

// Once it is the owner, even unparseable @everyone settings leave the answer at kAll, because no
// role is read.
TEST(EffectiveRights, OwnerHoldsEveryRightWhateverTheRoles) {
    MembersDb db;
    std::int64_t owner = db.account("owner");
    db.set_owner(owner);
    db.set_config(0, rights_config({}));
    auto r = effective_rights(db.conn(), owner);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), kAll);
    // The owner's answer reads no role at all, so even an unreadable role cannot spoil it.
    db.set_config(0, "not json");
    r = effective_rights(db.conn(), owner);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), kAll);
}

// With no owner set, nobody gets the owner's full set, but @everyone still applies. The member
// gets view_channels from it and move_members from the held role.
TEST(EffectiveRights, BeforeSetupEveryoneHasTheirRolesOnly) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    db.set_config(0, rights_config({"view_channels"}));
    db.assign(a, db.role("mods", rights_config({"move_members"})));
    auto r = effective_rights(db.conn(), a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (MemberRights{true, false, false, false, false, true}));
}

// Deleting the role also removes its assignment rows, so the member falls back to what @everyone
// grants, which is nothing here.
TEST(EffectiveRights, DeletedRoleNoLongerCounts) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    db.set_config(0, rights_config({}));
    std::int64_t mods = db.role("mods", rights_config({"move_members", "stream"}));
    db.assign(a, mods);
    auto before = effective_rights(db.conn(), a);
    ASSERT_TRUE(before.ok());
    EXPECT_TRUE(before->move_members);
    db.exec("DELETE FROM server_roles WHERE id=" + std::to_string(mods));
    auto after = effective_rights(db.conn(), a);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), kNone);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_member_roles"), 0);
}

// Each call reads the current rows, so assigning a role or changing its settings shows at once.
TEST(EffectiveRights, ChangeShowsAtTheNextCall) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    db.set_config(0, rights_config({}));
    std::int64_t r1 = db.role("one", rights_config({"stream"}));
    ASSERT_EQ(effective_rights(db.conn(), a).value(), kNone);
    db.assign(a, r1);
    EXPECT_TRUE(effective_rights(db.conn(), a)->stream);
    db.set_config(r1, rights_config({"send_messages"}));
    auto r = effective_rights(db.conn(), a);
    EXPECT_FALSE(r->stream);
    EXPECT_TRUE(r->send_messages);
}

// The truncated settings text breaks only members who hold that role; bob, who holds none, still
// gets an answer.
TEST(EffectiveRights, UnreadableSettingsOfARoleInUseAreAStorageError) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    std::int64_t b = db.account("bob");
    std::int64_t bad = db.role("bad", "{\"rights\":");
    db.assign(a, bad);
    auto r = effective_rights(db.conn(), a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kStorageError);
    // Only members that hold the role are affected.
    EXPECT_TRUE(effective_rights(db.conn(), b).ok());
}

}  // namespace
}  // namespace marovale::members
