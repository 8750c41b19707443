/*
 * Checks that replace_member_roles swaps a member's whole role set for the listed ids, stores a
 * repeated id once, leaves other members alone, and on a refused id, an unknown member or a
 * storage failure keeps the old set. After every call, successful or not, no transaction is left
 * open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/members/assignment.hpp"
#include "server/members/roles.hpp"
#include "tests/unit/members_fixture.hpp"

namespace marovale::members {
namespace {

using test::MembersDb;

// Each account starts with one role and r3 is held by nobody; bob keeps r2 throughout, which shows
// whether another member's set was touched.
struct AssignmentDb : MembersDb {
    AssignmentDb() {
        member = account("alice");
        other = account("bob");
        r1 = role("one", "{}");
        r2 = role("two", "{}");
        r3 = role("three", "{}");
        assign(member, r1);
        assign(other, r2);
    }
    std::int64_t member, other, r1, r2, r3;
};

TEST(ReplaceMemberRoles, StoresExactlyTheDistinctRolesOfTheList) {
    struct Case {
        const char* what;
        // Function pointers take the fixture, because the ids exist only once it is built;
        // captureless lambdas convert to them.
        std::vector<std::int64_t> (*list)(const AssignmentDb&);
        std::string (*expected)(const AssignmentDb&);
    };
    const Case cases[] = {
        {"a new set replaces the old",
         [](const AssignmentDb& d) { return std::vector<std::int64_t>{d.r3, d.r2}; },
         [](const AssignmentDb& d) { return std::to_string(d.r2) + "," + std::to_string(d.r3); }},
        {"the same id twice is stored once",
         [](const AssignmentDb& d) { return std::vector<std::int64_t>{d.r2, d.r2}; },
         [](const AssignmentDb& d) { return std::to_string(d.r2); }},
        {"an empty list removes every role", [](const AssignmentDb&) { return std::vector<std::int64_t>{}; },
         [](const AssignmentDb&) { return std::string(); }},
    };
    for (const auto& c : cases) {
        // A fresh database for each case, so no case sees another's writes.
        AssignmentDb db;
        auto r = replace_member_roles(db.conn(), db.member, c.list(db));
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(db.roles_of(db.member), c.expected(db)) << c.what;
        EXPECT_EQ(db.roles_of(db.other), std::to_string(db.r2)) << "other members keep theirs: " << c.what;
        // Checked on success as well, so a call that commits must also close its transaction.
        EXPECT_FALSE(db.conn().in_transaction()) << c.what;
    }
}

TEST(ReplaceMemberRoles, AHundredIdsAreStored) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 100; ++i) ids.push_back(db.role(test::numbered("r", i), "{}"));
    ASSERT_TRUE(replace_member_roles(db.conn(), a, ids).ok());
    // Counted rather than listed, since the generated ids are not kept.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_member_roles WHERE account_id=" + std::to_string(a)), 100);
}

TEST(ReplaceMemberRoles, ARefusalHalfwayLeavesTheOldSet) {
    struct Case {
        const char* what;
        bool missing_member;
        std::vector<std::int64_t> (*list)(const AssignmentDb&);
        ApiError expected;
    };
    const Case cases[] = {
        {"last id unknown", false, [](const AssignmentDb& d) { return std::vector<std::int64_t>{d.r2, d.r3, 999}; },
         kRoleNotFound},
        {"negative id", false, [](const AssignmentDb& d) { return std::vector<std::int64_t>{d.r2, -4}; },
         kRoleNotFound},
        {"no such member", true, [](const AssignmentDb& d) { return std::vector<std::int64_t>{d.r2}; },
         kMemberNotFound},
    };
    for (const auto& c : cases) {
        AssignmentDb db;
        // 12345 is an id no account in the fixture has.
        std::int64_t who = c.missing_member ? 12345 : db.member;
        auto r = replace_member_roles(db.conn(), who, c.list(db));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
        // The member still holds only r1, so nothing from the refused call remained.
        EXPECT_EQ(db.roles_of(db.member), std::to_string(db.r1)) << c.what;
        EXPECT_FALSE(db.conn().in_transaction()) << c.what;
    }
}

TEST(ReplaceMemberRoles, AStorageFailureHalfwayIsRolledBack) {
    AssignmentDb db;
    // The insert of the second role fails inside SQLite, after the delete and the first insert.
    db.exec("CREATE TRIGGER refuse_three BEFORE INSERT ON server_member_roles WHEN NEW.role_id=" +
            std::to_string(db.r3) + " BEGIN SELECT RAISE(ABORT,'refused'); END");
    auto r = replace_member_roles(db.conn(), db.member, {db.r2, db.r3});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kStorageError);
    EXPECT_EQ(db.roles_of(db.member), std::to_string(db.r1));
    EXPECT_FALSE(db.conn().in_transaction());
    // The connection is usable afterwards.
    EXPECT_TRUE(replace_member_roles(db.conn(), db.member, {db.r2}).ok());
    EXPECT_EQ(db.roles_of(db.member), std::to_string(db.r2));
}

}  // namespace
}  // namespace marovale::members
