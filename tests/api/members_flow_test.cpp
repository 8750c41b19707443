// An owner and two members through the directory, role management and assignment routes.

#include <gtest/gtest.h>

#include <string>

#include "tests/api/members_fixture.hpp"

namespace marovale::test {
namespace {

// The settings of the seeded built-in role 0, exactly as the server returns them. Comparisons here
// are on exact strings, so the key order matters.
const std::string kSeedConfig =
    R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":false,"rights":{"view_channels":true,)"
    R"("send_messages":true,"mention_everyone":true,"connect_voice":true,"stream":true,"move_members":false}})";
// What a plain member with no roles gets: the built-in role's rights.
const std::string kSeedRights =
    R"({"view_channels":true,"send_messages":true,"mention_everyone":true,"connect_voice":true,"stream":true,)"
    R"("move_members":false})";
// All six rights are true. This is what the owner reads.
const std::string kAllRights =
    R"({"view_channels":true,"send_messages":true,"mention_everyone":true,"connect_voice":true,"stream":true,)"
    R"("move_members":true})";

// The exact directory entry for a member. roles is inserted as given, for example "3,5".
std::string member_json(const Member& m, const std::string& name, bool online, const std::string& roles = "") {
    return R"({"id":)" + std::to_string(m.id) + R"(,"name":")" + name + R"(","online":)" +
           (online ? "true" : "false") + R"(,"roles":[)" + roles + "]}";
}

// The owner is set up first, then bob and alice sign up. Whether each one is online depends on
// which of them has made requests.
class MembersFlow : public MembersServer {
protected:
    void SetUp() override {
        MembersServer::SetUp();
        owner = owner_of_server("Owner");
        bob = member("bob");
        alice = member("alice");
    }
    Member owner, bob, alice;
};

TEST_F(MembersFlow, DirectoryListsEveryAccountWithOnlineStateOwnerRolesAndRights) {
    auto r = directory(alice);
    ASSERT_EQ(r.status, 200) << r.body;
    // Signing up stamps nobody; the owner's setup and alice's own read did.
    EXPECT_EQ(r.body, R"({"owner_id":)" + std::to_string(owner.id) + R"(,"members":[)" +
                          member_json(alice, "alice", true) + "," + member_json(bob, "bob", false) + "," +
                          member_json(owner, "Owner", true) +
                          R"(],"roles":[{"id":0,"name":"@everyone","color":"#a2a4b3","config":)" + kSeedConfig +
                          R"(}],"rights":)" + kSeedRights + "}");
    // The owner reads every right. bob's own read marks him online in the very answer he gets.
    EXPECT_EQ(rights_of(directory(owner).body), kAllRights);
    EXPECT_EQ(entry(directory(bob).body, bob.id), member_json(bob, "bob", true));
}

TEST_F(MembersFlow, RightsChangeAtTheMembersNextRequestAfterAnAssignment) {
    // Each role turns on one right. The rights a config leaves out come back as false.
    std::int64_t movers = create_role(owner, R"({"name":"Movers","color":"#ff0000","config":{"rights":{"move_members":true}}})");
    std::int64_t voice = create_role(owner, R"({"name":"Voice","color":"#00ff00","config":{"rights":{"stream":true}}})");
    // Before any assignment, alice has only the built-in rights.
    EXPECT_EQ(rights_of(directory(alice).body), kSeedRights);

    // The ids are sent in creation-dependent order. The entry lists them ascending, so the
    // expectation is built with min and max.
    auto a = assign(owner, std::to_string(alice.id), "{\"roles\":[" + std::to_string(voice) + "," +
                                                         std::to_string(movers) + "]}");
    EXPECT_EQ(a.status, 204) << a.body;
    EXPECT_EQ(a.body, "");
    auto after = directory(alice);
    // The seed rights plus move_members from Movers make every right true. The union of the roles'
    // rights applies from alice's very next request.
    EXPECT_EQ(rights_of(after.body), kAllRights);
    const std::string both = std::to_string(std::min(movers, voice)) + "," + std::to_string(std::max(movers, voice));
    EXPECT_EQ(entry(after.body, alice.id), member_json(alice, "alice", true, both));
    EXPECT_EQ(rights_of(directory(bob).body), kSeedRights);

    // An empty list removes every role, and the built-in rights apply again.
    EXPECT_EQ(assign(owner, std::to_string(alice.id), R"({"roles":[]})").status, 204);
    after = directory(alice);
    EXPECT_EQ(rights_of(after.body), kSeedRights);
    EXPECT_EQ(entry(after.body, alice.id), member_json(alice, "alice", true));
}

TEST_F(MembersFlow, OwnerKeepsEveryRightWhateverItsRoles) {
    // Saving role 0 with an empty config turns every built-in right off. This is why alice reads
    // all false while the owner still reads all true.
    EXPECT_EQ(save(owner, R"({"id":0,"name":"x","color":"#a2a4b3","config":{}})").status, 200);
    std::int64_t empty = create_role(owner, R"({"name":"Empty","color":"#000000","config":{}})");
    EXPECT_EQ(assign(owner, std::to_string(owner.id), "{\"roles\":[" + std::to_string(empty) + "]}").status, 204);
    EXPECT_EQ(rights_of(directory(owner).body), kAllRights);
    EXPECT_EQ(rights_of(directory(alice).body),
              R"({"view_channels":false,"send_messages":false,"mention_everyone":false,"connect_voice":false,)"
              R"("stream":false,"move_members":false})");
}

TEST_F(MembersFlow, DuplicateCopiesNameColourAndSettings) {
    const std::string config =
        R"({"style":"gradient","secondary":"#00AA11","icon":null,"hoist":false,"rights":{"view_channels":false,)"
        R"("send_messages":true,"mention_everyone":false,"connect_voice":false,"stream":true,"move_members":true}})";
    // A 35-character name. The copy keeps its first 32 characters and adds the copy suffix.
    const std::string name35 = "abcdefghijklmnopqrstuvwxyz012345678";
    std::int64_t src =
        create_role(owner, R"({"name":")" + name35 + R"(","color":"#123456","config":)" + config + "}");
    ASSERT_EQ(assign(owner, std::to_string(bob.id), "{\"roles\":[" + std::to_string(src) + "]}").status, 204);

    auto copy = duplicate(owner, std::to_string(src));
    ASSERT_EQ(copy.status, 200) << copy.body;
    std::string copy_id = part(copy.body, "id");
    EXPECT_EQ(copy.body, R"({"id":)" + copy_id + R"(,"name":")" + name35.substr(0, 32) +
                             R"x( (копия)","color":"#123456","config":)x" + config + "}");
    // The copy gets a new id above the source's.
    EXPECT_GT(std::stoll(copy_id), src);
    // The copy has no members.
    EXPECT_EQ(entry(directory(bob).body, bob.id), member_json(bob, "bob", true, std::to_string(src)));

    // Duplicating the built-in role gives an ordinary role with its name plus the suffix and the
    // seed settings.
    auto everyone = duplicate(owner, "0");
    ASSERT_EQ(everyone.status, 200) << everyone.body;
    EXPECT_EQ(everyone.body, R"({"id":)" + part(everyone.body, "id") +
                                 R"x(,"name":"@everyone (копия)","color":"#a2a4b3","config":)x" + kSeedConfig + "}");
}

TEST_F(MembersFlow, CopySettingsTakesColourAndSettingsButKeepsNameAndMembers) {
    // Copying from role 0 gives Target role 0's colour and whole config, so hoist true is replaced
    // by false. The name Target and alice's assignment stay.
    std::int64_t target = create_role(owner, R"({"name":"Target","color":"#000000","config":{"hoist":true}})");
    ASSERT_EQ(assign(owner, std::to_string(alice.id), "{\"roles\":[" + std::to_string(target) + "]}").status, 204);
    auto r = copy(owner, "0", R"({"target":)" + std::to_string(target) + "}");
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(r.body, "");
    auto d = directory(alice);
    EXPECT_EQ(role_list(d.body), R"([{"id":0,"name":"@everyone","color":"#a2a4b3","config":)" + kSeedConfig +
                                     R"(},{"id":)" + std::to_string(target) +
                                     R"(,"name":"Target","color":"#a2a4b3","config":)" + kSeedConfig + "}]");
    EXPECT_EQ(entry(d.body, alice.id), member_json(alice, "alice", true, std::to_string(target)));
}

TEST_F(MembersFlow, DeletingARoleRemovesItsAssignments) {
    std::int64_t keep = create_role(owner, R"({"name":"Keep","color":"#111111"})");
    std::int64_t gone = create_role(owner, R"({"name":"Gone","color":"#222222","config":{"rights":{"stream":true}}})");
    const std::string both = "{\"roles\":[" + std::to_string(gone) + "," + std::to_string(keep) + "]}";
    ASSERT_EQ(assign(owner, std::to_string(alice.id), both).status, 204);
    ASSERT_EQ(assign(owner, std::to_string(bob.id), "{\"roles\":[" + std::to_string(gone) + "]}").status, 204);

    // After the delete, alice keeps only Keep and bob has no roles left. The role is gone from the
    // list, and deleting it again answers not found.
    auto r = remove(owner, std::to_string(gone));
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(r.body, "");
    auto d = directory(alice);
    EXPECT_EQ(entry(d.body, alice.id), member_json(alice, "alice", true, std::to_string(keep)));
    EXPECT_EQ(entry(d.body, bob.id), member_json(bob, "bob", false));
    EXPECT_EQ(role_list(d.body).find("Gone"), std::string::npos);
    EXPECT_EQ(remove(owner, std::to_string(gone)).body, error_json(kRoleNotFoundText));
}

TEST_F(MembersFlow, AnAssignmentThatFailsHalfwayLeavesTheOldSet) {
    std::int64_t r1 = create_role(owner, R"({"name":"One","color":"#111111"})");
    std::int64_t r2 = create_role(owner, R"({"name":"Two","color":"#222222"})");
    const std::string target = std::to_string(alice.id);
    ASSERT_EQ(assign(owner, target, "{\"roles\":[" + std::to_string(r1) + "]}").status, 204);

    // 999 is rejected after two valid ids, and the earlier assignment of r1 is left as it was.
    auto r = assign(owner, target, "{\"roles\":[" + std::to_string(r2) + "," + std::to_string(r1) + ",999]}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, error_json(kRoleNotFoundText));
    EXPECT_EQ(entry(directory(alice).body, alice.id), member_json(alice, "alice", true, std::to_string(r1)));

    // A repeated id is stored once.
    r = assign(owner, target, "{\"roles\":[" + std::to_string(r2) + "," + std::to_string(r2) + "]}");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(entry(directory(alice).body, alice.id), member_json(alice, "alice", true, std::to_string(r2)));
}

TEST_F(MembersFlow, SavedRolesAreTrimmedDefaultedAndKeepTheirSettingsOnUpdate) {
    // Spaces and tabs around the name are trimmed, and the colour keeps its letter case. A new
    // role without a config gets hoist true and all rights false, unlike the seed role.
    auto created = save(owner, R"({"name":"  Mods \t","color":"#ABCDEF"})");
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id = part(created.body, "id");
    const std::string defaults =
        R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":true,"rights":{"view_channels":false,)"
        R"("send_messages":false,"mention_everyone":false,"connect_voice":false,"stream":false,"move_members":false}})";
    EXPECT_EQ(created.body, R"({"id":)" + id + R"(,"name":"Mods","color":"#ABCDEF","config":)" + defaults + "}");

    const std::string icon = png_data_url(64, 64);
    // The style is sent as {"holographic":null} and read back as "holographic". Settings not sent
    // keep their values.
    auto with_icon = save(owner, R"({"id":)" + id + R"(,"name":"Mods","color":"#ABCDEF","config":{"icon":")" + icon +
                                     R"(","style":{"holographic":null}}})");
    ASSERT_EQ(with_icon.status, 200) << with_icon.body;
    EXPECT_EQ(part(with_icon.body, "config"),
              R"({"style":"holographic","secondary":"#8ab7ff","icon":")" + icon +
                  R"(","hoist":true,"rights":{"view_channels":false,"send_messages":false,"mention_everyone":false,)"
                  R"("connect_voice":false,"stream":false,"move_members":false}})");

    // No settings in an update keep the stored ones.
    auto renamed = save(owner, R"({"id":)" + id + R"(,"name":"Moderators","color":"#000000","config":null})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(part(renamed.body, "name"), "\"Moderators\"");
    EXPECT_EQ(part(renamed.body, "config"), part(with_icon.body, "config"));

    // 40 characters is the longest name accepted. The check-order test refuses 41.
    auto forty = save(owner, R"({"name":")" + std::string(40, 'x') + R"(","color":"#000000"})");
    EXPECT_EQ(forty.status, 200) << forty.body;
}

TEST_F(MembersFlow, EveryoneKeepsItsNameAndItsEditsSurviveARestart) {
    const std::string config = R"({"hoist":true,"rights":{"send_messages":true}})";
    // The name Renamed is ignored and role 0 stays @everyone. A rights object that names only
    // send_messages sets every other right to false.
    auto r = save(owner, R"({"id":0,"name":"Renamed","color":"#010203","config":)" + config + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string stored =
        R"({"id":0,"name":"@everyone","color":"#010203","config":{"style":"solid","secondary":"#8ab7ff",)"
        R"("icon":null,"hoist":true,"rights":{"view_channels":false,"send_messages":true,"mention_everyone":false,)"
        R"("connect_voice":false,"stream":false,"move_members":false}}})";
    EXPECT_EQ(r.body, stored);
    // The built-in role's name is never looked at, so not even a blank one is refused.
    EXPECT_EQ(save(owner, R"({"id":0,"name":" ","color":"#010203"})").body, stored);

    // Restarts the server over the same data directory. alice logs in again to get a session for
    // the new process.
    start();
    Member again{alice.id, login_account(port(), "alice")};
    auto d = directory(again);
    EXPECT_EQ(role_list(d.body), "[" + stored + "]");
    EXPECT_EQ(rights_of(d.body),
              R"({"view_channels":false,"send_messages":true,"mention_everyone":false,"connect_voice":false,)"
              R"("stream":false,"move_members":false})");
    // Presence lives in memory only: after the restart only alice has made a request.
    EXPECT_EQ(entry(d.body, owner.id), member_json(owner, "Owner", false));
}

TEST_F(MembersFlow, CreationStopsAtOneHundredRoles) {
    // After 99 creations and one duplicate, further saves and duplicates are refused with 409.
    // Deleting the duplicate lets a save succeed again.
    for (int i = 0; i < 99; ++i) ASSERT_GT(create_role(owner, R"({"name":"r","color":"#000000"})"), 0) << i;
    auto copy = duplicate(owner, "0");
    ASSERT_EQ(copy.status, 200) << copy.body;
    auto over = save(owner, R"({"name":"r","color":"#000000"})");
    EXPECT_EQ(over.status, 409);
    EXPECT_EQ(over.body, error_json("Достигнут лимит ролей."));
    EXPECT_EQ(duplicate(owner, "0").body, error_json("Роль недоступна или достигнут лимит ролей."));
    EXPECT_EQ(remove(owner, part(copy.body, "id")).status, 204);
    EXPECT_EQ(save(owner, R"({"name":"r","color":"#000000"})").status, 200);
}

}  // namespace
}  // namespace marovale::test
