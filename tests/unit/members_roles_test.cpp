/*
 * Checks the role row operations against a fresh in-memory database: create and update, delete,
 * duplicate, copying settings onto another role, and settings validation. Each operation answers
 * an ok result holding an optional role or a count. An empty optional means no role, which covers
 * a missing id or the cap of 100 ordinary roles. kStorageError means stored settings could not be
 * read. The failing paths are also checked for leaving rows unchanged and no transaction open.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/members/role_seed.hpp"
#include "server/members/roles.hpp"
#include "server/records/role_records.hpp"
#include "tests/unit/members_fixture.hpp"

namespace marovale::members {
namespace {

using records::RoleConfig;
using test::MembersDb;
using test::png_url;
using test::rights_config;

// Canonical JSON of the built-in defaults: solid style, hoist on, every right off.
constexpr std::string_view kDefaultConfig =
    R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":true,"rights":{"view_channels":false,)"
    R"("send_messages":false,"mention_everyone":false,"connect_voice":false,"stream":false,"move_members":false}})";

// Adds count ordinary roles with "{}" settings; with @everyone the table then holds count + 1
// rows.
void fill_to_cap(MembersDb& db, int count) {
    for (int i = 0; i < count; ++i) db.role(test::numbered("r", i), "{}");
}

// The stored text stays "{}", yet the answer carries the full defaults, so missing fields read as
// defaults.
TEST(SaveRoleRow, CreateWithoutSettingsStoresEmptyTextAndAnswersTheDefaults) {
    MembersDb db;
    auto saved = save_role_row(db.conn(), std::nullopt, "Mods", "#112233", std::nullopt);
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(saved->has_value());
    const auto& role = **saved;
    EXPECT_GT(role.id, 0);
    EXPECT_EQ(role.name, "Mods");
    EXPECT_EQ(role.color, "#112233");
    EXPECT_EQ(role.config, records::default_role_config());
    EXPECT_EQ(records::to_json(role.config), kDefaultConfig);
    EXPECT_EQ(db.text("SELECT config FROM server_roles WHERE id=" + std::to_string(role.id)), "{}");
}

// Given settings are stored as role_config_json text, which is not necessarily the text passed by
// the caller.
TEST(SaveRoleRow, CreateWithSettingsStoresTheCanonicalText) {
    MembersDb db;
    RoleConfig config;
    config.style = records::RoleStyle::holographic;
    config.hoist = false;
    config.rights.stream = true;
    auto saved = save_role_row(db.conn(), std::nullopt, "Live", "#abcdef", config);
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->config, config);
    EXPECT_EQ(db.text("SELECT config FROM server_roles WHERE id=" + std::to_string((*saved)->id)),
              records::role_config_json(config));
}

// 99 filled roles plus "last" make 100 ordinary roles, so "over" is refused with an empty optional
// rather than an error. The 101 rows include @everyone.
TEST(SaveRoleRow, CreateStopsAtOneHundredOrdinaryRoles) {
    MembersDb db;
    fill_to_cap(db, 99);
    auto last = save_role_row(db.conn(), std::nullopt, "last", "#000000", std::nullopt);
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(last->has_value());
    auto over = save_role_row(db.conn(), std::nullopt, "over", "#000000", std::nullopt);
    ASSERT_TRUE(over.ok());
    EXPECT_FALSE(over->has_value());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_roles"), 101);
    // Updates are not counted against the cap.
    auto update = save_role_row(db.conn(), 0, "@everyone", "#010203", std::nullopt);
    ASSERT_TRUE(update.ok());
    EXPECT_TRUE(update->has_value());
}

// Without settings, the stored text is kept byte for byte while name and colour change.
TEST(SaveRoleRow, UpdateWithoutSettingsKeepsTheStoredOnes) {
    MembersDb db;
    std::int64_t id = db.role("old", rights_config({"stream"}), "#000000");
    auto saved = save_role_row(db.conn(), id, "new", "#ffffff", std::nullopt);
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->name, "new");
    EXPECT_EQ((*saved)->color, "#ffffff");
    EXPECT_TRUE((*saved)->config.rights.stream);
    EXPECT_EQ(db.text("SELECT config FROM server_roles WHERE id=" + std::to_string(id)), rights_config({"stream"}));

    RoleConfig replaced;  // present settings replace the stored ones whole
    replaced.rights.view_channels = true;
    saved = save_role_row(db.conn(), id, "new", "#ffffff", replaced);
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->config, replaced);
}

// A missing or negative id creates nothing, so only @everyone remains.
TEST(SaveRoleRow, UpdateOfAMissingIdAnswersNoRole) {
    MembersDb db;
    for (std::int64_t id : {std::int64_t{42}, std::int64_t{-1}}) {
        auto saved = save_role_row(db.conn(), id, "x", "#000000", std::nullopt);
        ASSERT_TRUE(saved.ok());
        EXPECT_FALSE(saved->has_value()) << id;
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_roles"), 1);
}

// The stored hoist is not a boolean, so an update without settings cannot read it. The rename is
// rejected and the row is left untouched.
TEST(SaveRoleRow, UnreadableStoredSettingsAreAStorageErrorAndChangeNothing) {
    MembersDb db;
    std::int64_t id = db.role("bad", "{\"hoist\":1}", "#111111");
    auto saved = save_role_row(db.conn(), id, "renamed", "#000000", std::nullopt);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kStorageError);
    EXPECT_EQ(db.text("SELECT name||color FROM server_roles WHERE id=" + std::to_string(id)), "bad#111111");
    EXPECT_FALSE(db.conn().in_transaction());
    // Saving it with settings repairs the row.
    saved = save_role_row(db.conn(), id, "fixed", "#000000", RoleConfig{});
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->name, "fixed");
}

// The answer is the number of roles deleted: 0 for @everyone, an unknown id or a negative id, and
// 1 for an ordinary role. Only the deleted role's assignments go.
TEST(DeleteRoleRow, DeletesOrdinaryRolesWithTheirAssignmentsButNeverEveryone) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    std::int64_t keep = db.role("keep", "{}");
    std::int64_t gone = db.role("gone", "{}");
    db.assign(a, keep);
    db.assign(a, gone);
    EXPECT_EQ(delete_role_row(db.conn(), 0).value(), 0);
    EXPECT_EQ(delete_role_row(db.conn(), 999).value(), 0);
    EXPECT_EQ(delete_role_row(db.conn(), -3).value(), 0);
    EXPECT_EQ(delete_role_row(db.conn(), gone).value(), 1);
    EXPECT_EQ(db.roles_of(a), std::to_string(keep));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_roles WHERE id=0"), 1);
}

// The source name is cut to 32 characters before " (копия)" is appended. That suffix is eight
// characters, so a cut name yields 40, the name limit. Short names such as Mods are kept whole.
TEST(DuplicateRoleRow, CopiesColourAndSettingsUnderAShortenedName) {
    struct Case {
        std::string source;
        std::string copy;
    };
    const std::string cyr35 = [] {
        std::string s;
        for (int i = 0; i < 35; ++i) s += "я";
        return s;
    }();
    const std::string cyr32 = cyr35.substr(0, 64);  // two bytes per letter
    const Case cases[] = {
        {"Mods", "Mods (копия)"},
        {std::string(35, 'n'), std::string(32, 'n') + " (копия)"},
        {cyr35, cyr32 + " (копия)"},
    };
    for (const auto& c : cases) {
        MembersDb db;
        std::int64_t a = db.account("alice");
        std::int64_t src = db.role(c.source, rights_config({"move_members"}, false), "#123abc");
        db.assign(a, src);
        auto copy = duplicate_role_row(db.conn(), src);
        ASSERT_TRUE(copy.ok() && copy->has_value()) << c.source;
        EXPECT_NE((*copy)->id, src);
        EXPECT_EQ((*copy)->name, c.copy);
        EXPECT_EQ((*copy)->color, "#123abc");
        EXPECT_TRUE((*copy)->config.rights.move_members);
        EXPECT_FALSE((*copy)->config.hoist);
        EXPECT_EQ(db.roles_of(a), std::to_string(src)) << "assignments are not copied";
    }
}

// The copy of @everyone is an ordinary role with a new positive id, carrying the seed's colour and
// settings.
TEST(DuplicateRoleRow, EveryoneBecomesAnOrdinaryRoleWithItsSettings) {
    MembersDb db;
    auto copy = duplicate_role_row(db.conn(), 0);
    ASSERT_TRUE(copy.ok() && copy->has_value());
    EXPECT_GT((*copy)->id, 0);
    EXPECT_EQ((*copy)->name, "@everyone (копия)");
    EXPECT_EQ((*copy)->color, "#a2a4b3");
    EXPECT_EQ(records::role_config_json((*copy)->config), everyone_seed_config());
}

// The row count stays at 2, @everyone plus the bad role, so no partial copy was inserted.
TEST(DuplicateRoleRow, UnreadableSourceIsAStorageErrorAndLeavesNoCopy) {
    MembersDb db;
    std::int64_t bad = db.role("bad", "not json");
    auto copy = duplicate_role_row(db.conn(), bad);
    ASSERT_FALSE(copy.ok());
    EXPECT_EQ(copy.error(), kStorageError);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_roles"), 2);
    EXPECT_FALSE(db.conn().in_transaction());
}

// With 100 ordinary roles already present, duplicating is refused with an empty optional, not an
// error.
TEST(DuplicateRoleRow, AnswersNoRoleForAMissingSourceOrAtTheCap) {
    MembersDb db;
    auto missing = duplicate_role_row(db.conn(), 77);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    fill_to_cap(db, 100);
    auto full = duplicate_role_row(db.conn(), 0);
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(full->has_value());
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM server_roles"), 101);
}

// Arguments are source then target, and the answer is the number of rows changed. The target takes
// the source's colour and exact settings text but keeps its own name and members.
TEST(CopyRoleSettingsRow, CopiesColourAndSettingsButNotNameOrAssignments) {
    MembersDb db;
    std::int64_t a = db.account("alice");
    std::int64_t target = db.role("Target", rights_config({"move_members"}), "#000000");
    db.assign(a, target);
    EXPECT_EQ(copy_role_settings_row(db.conn(), 0, target).value(), 1);
    EXPECT_EQ(db.text("SELECT name FROM server_roles WHERE id=" + std::to_string(target)), "Target");
    EXPECT_EQ(db.text("SELECT color FROM server_roles WHERE id=" + std::to_string(target)), "#a2a4b3");
    EXPECT_EQ(db.text("SELECT config FROM server_roles WHERE id=" + std::to_string(target)), everyone_seed_config());
    EXPECT_EQ(db.roles_of(a), std::to_string(target));
}

// A missing source or target changes no row and answers 0.
TEST(CopyRoleSettingsRow, ChangesNothingWhenSourceOrTargetIsMissing) {
    MembersDb db;
    std::int64_t target = db.role("Target", "{}", "#000000");
    EXPECT_EQ(copy_role_settings_row(db.conn(), 555, target).value(), 0);
    EXPECT_EQ(db.text("SELECT color FROM server_roles WHERE id=" + std::to_string(target)), "#000000");
    EXPECT_EQ(copy_role_settings_row(db.conn(), 0, 555).value(), 0);
}

// validate_role_config answers true when it refuses. No settings at all are accepted. An icon must
// be a PNG data URL of exactly 64 by 64 pixels whose length stays under a limit lying between the
// two near-limit icons. An empty icon or a JPEG is refused, as is a secondary colour that is not a
// hash with six hex digits.
TEST(ValidateRoleConfig, RefusesBadSecondaryColoursAndIconsThatAreNotSmallPngs) {
    auto with = [](std::string secondary, std::optional<std::string> icon) {
        RoleConfig c;
        c.secondary = std::move(secondary);
        c.icon = std::move(icon);
        return std::optional<RoleConfig>(c);
    };
    // 17976 bytes encode to exactly 23968 characters; 18003 to 24004.
    struct Case {
        const char* what;
        std::optional<RoleConfig> config;
        bool refused;
    };
    const Case cases[] = {
        {"no settings", std::nullopt, false},
        {"defaults", RoleConfig{}, false},
        {"secondary in capitals", with("#ABCDEF", std::nullopt), false},
        {"secondary without hash", with("abcdef", std::nullopt), true},
        {"secondary too short", with("#abc", std::nullopt), true},
        {"64 by 64 icon", with("#8ab7ff", png_url(64, 64)), false},
        {"64 by 64 icon near the limit", with("#8ab7ff", png_url(64, 64, 17976)), false},
        {"64 by 64 icon over the limit", with("#8ab7ff", png_url(64, 64, 18003)), true},
        {"128 by 128 icon", with("#8ab7ff", png_url(128, 128)), true},
        {"64 by 65 icon", with("#8ab7ff", png_url(64, 65)), true},
        {"empty icon", with("#8ab7ff", std::string()), true},
        {"not a png", with("#8ab7ff", std::string("data:image/jpeg;base64,AAAA")), true},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_role_config(c.config), c.refused) << c.what;
}

}  // namespace
}  // namespace marovale::members
