// The stored role settings text: read with the body reader (no path in faults), written in
// the one canonical form, and the two agree both ways.

#include <gtest/gtest.h>

#include <string>

#include "server/members/role_seed.hpp"
#include "server/records/response_records.hpp"
#include "server/records/role_records.hpp"

namespace marovale::records {
namespace {

// The exact text the writer gives for default settings: keys in the order style, secondary, icon,
// hoist, rights, the six rights in their own fixed order, an absent icon as null, and no
// whitespace.
constexpr std::string_view kDefaultText =
    R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":true,"rights":{"view_channels":false,)"
    R"("send_messages":false,"mention_everyone":false,"connect_voice":false,"stream":false,"move_members":false}})";

// The settings the @everyone role is expected to be seeded with: the defaults with hoist turned
// off and five rights turned on, move_members left false.
RoleConfig seeded_everyone() {
    RoleConfig c = default_role_config();
    c.hoist = false;
    c.rights.view_channels = true;
    c.rights.send_messages = true;
    c.rights.mention_everyone = true;
    c.rights.connect_voice = true;
    c.rights.stream = true;
    return c;
}

// Both the parsed "{}" and default_role_config() must write kDefaultText, so defaults filled in by
// the reader match those built in code.
TEST(RoleConfigText, EmptyObjectReadsAsTheDefaults) {
    const auto c = parse_role_config("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->style, RoleStyle::solid);
    EXPECT_EQ(c->secondary, "#8ab7ff");
    EXPECT_FALSE(c->icon);
    EXPECT_TRUE(c->hoist);
    EXPECT_EQ(c->rights, Rights{});
    EXPECT_EQ(role_config_json(*c), kDefaultText);
    EXPECT_EQ(role_config_json(default_role_config()), kDefaultText);
}

TEST(RoleConfigText, SeedOfEveryoneIsTheCanonicalText) {
    EXPECT_EQ(role_config_json(seeded_everyone()), members::everyone_seed_config());
    const auto back = parse_role_config(members::everyone_seed_config());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, seeded_everyone());
}

// Each key left out takes its default, also inside rights, where only stream is given and the
// other five stay false.
TEST(RoleConfigText, MissingKeysTakeTheirDefaults) {
    auto c = parse_role_config(R"({"rights":{"stream":true}})");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->hoist);  // missing hoist is true, not false
    EXPECT_EQ(c->style, RoleStyle::solid);
    Rights stream_only;
    stream_only.stream = true;
    EXPECT_EQ(c->rights, stream_only);

    c = parse_role_config(R"({"icon":null})");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->icon);

    // The array form is read by position in field order, style then secondary, with later fields
    // left at their defaults; whitespace around the text is skipped, and "[]" gives the full
    // defaults.
    c = parse_role_config(" \n[\"gradient\",\"#000000\"] \n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->style, RoleStyle::gradient);
    EXPECT_EQ(c->secondary, "#000000");
    EXPECT_TRUE(c->hoist);

    c = parse_role_config("[]");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, default_role_config());
}

// A refused text makes parse_role_config return an empty result and fills the error string with a
// message ending in line and column but naming no key path. The last case has one element more
// than the five fields, so the 0 at column 33 counts as trailing characters.
TEST(RoleConfigText, RefusedTextsNameTheFaultWithoutAPath) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"not json", "expected ident at line 1 column 2"},
        {"oops", "expected value at line 1 column 1"},
        {"null", "invalid type: null, expected struct RoleConfig at line 1 column 5"},
        {"{} x", "trailing characters at line 1 column 4"},
        {R"({"hoist":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {R"({"rights":{"stream":"yes"}})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
        {R"({"style":"Solid"})",
         "unknown variant `Solid`, expected one of `solid`, `gradient`, `holographic` at line 1 column 17"},
        {R"({"style":null})", "expected value at line 1 column 10"},
        {R"({"hoist":true,"hoist":true})", "duplicate field `hoist` at line 1 column 22"},
        {R"({"rights":{"stream":true,"stream":true}})", "duplicate field `stream` at line 1 column 34"},
        {R"(["solid","#8ab7ff",null,true,{},0])", "trailing characters at line 1 column 33"},
    };
    for (const Case& c : cases) {
        // The trace shows the input in any failure, since all cases run inside one test.
        SCOPED_TRACE(std::string(c.text));
        std::string error;
        EXPECT_FALSE(parse_role_config(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
}

// Each config must write text without whitespace, read back equal, and write the same text again;
// odd covers control bytes, an embedded NUL and multibyte characters, gradient covers empty
// strings, with an empty icon kept apart from a null one.
TEST(RoleConfigText, RoundTripsExactly) {
    std::vector<RoleConfig> configs;
    configs.push_back(default_role_config());
    configs.push_back(seeded_everyone());
    RoleConfig odd;
    odd.style = RoleStyle::holographic;
    // The length 15 keeps the bytes after the embedded \0, which a plain C string would cut off.
    odd.secondary = std::string("q\"b\\s/\x01\x1f\x7f\n\t\0end", 15);
    odd.icon = "data:image/png;base64,iVBORw0KGgo=\u0416\U0001F600";
    odd.hoist = false;
    odd.rights.move_members = true;
    configs.push_back(odd);
    RoleConfig gradient;
    gradient.style = RoleStyle::gradient;
    gradient.secondary = "";
    gradient.icon = "";
    configs.push_back(gradient);

    for (const RoleConfig& c : configs) {
        const std::string text = role_config_json(c);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos);
        const auto back = parse_role_config(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c);
        EXPECT_EQ(role_config_json(*back), text);
    }
    EXPECT_EQ(role_config_json(odd),
              R"({"style":"holographic","secondary":"q\"b\\s/\u0001\u001f)"
              "\x7f"
              R"(\n\t\u0000end","icon":"data:image/png;base64,iVBORw0KGgo=Ж😀","hoist":false,)"
              R"("rights":{"view_channels":false,"send_messages":false,"mention_everyone":false,)"
              R"("connect_voice":false,"stream":false,"move_members":true}})");
}

// The role answer nests the settings under "config" in the very text the seed uses, so stored and
// answered settings share one form.
TEST(RoleConfigText, AnswersCarryTheSameSettingsText) {
    Role role{0, "@everyone", "#a2a4b3", seeded_everyone()};
    EXPECT_EQ(to_json(role), std::string(R"({"id":0,"name":"@everyone","color":"#a2a4b3","config":)") +
                                 std::string(members::everyone_seed_config()) + "}");
}

}  // namespace
}  // namespace marovale::records
