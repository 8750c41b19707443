/*
 * Pins the rules for a role's colour text and for cleaning a role's name before it is stored.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/members/role_rules.hpp"

namespace marovale::members {
namespace {

// The check counts bytes, so exactly seven are needed. Surrounding spaces are refused rather than
// trimmed, and upper- and lower-case hex digits are both accepted.
TEST(RoleColor, IsAHashAndSixHexDigitsInSevenBytes) {
    const std::pair<const char*, bool> cases[] = {
        {"#a2a4b3", true},  {"#A2a4B3", true},  {"#000000", true}, {"#FFFFFF", true},
        {"#abc", false},    {"a2a4b3", false},  {"#a2a4b3f", false}, {"#a2g4b3", false},
        {"#a2a4bё", false},  // one character is not ASCII, so the text is 8 bytes
        {"", false},        {"#", false},       {" #a2a4b3", false}, {"#a2a4b ", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_hex_color(text), ok) << text;
}

// The 40 limit counts characters, not bytes: forty two-byte Cyrillic letters pass and a
// forty-first fails. Unicode white space is trimmed from both ends only, and a name left empty is
// refused. Control characters inside the name are refused, while an inner no-break space is kept.
TEST(RoleName, IsTrimmedAndHoldsOneToFortyCharactersWithoutControls) {
    const std::string forty_cyrillic = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "ж";
        return s;
    }();
    struct Case {
        std::string name;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"Mods", "Mods"},
        {"  Mods \t", "Mods"},
        {"\u3000Mods\u00a0", "Mods"},  // ideographic and no-break spaces are White_Space
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::nullopt},
        {forty_cyrillic, forty_cyrillic},
        {forty_cyrillic + "ж", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"Mo\tds", std::nullopt},
        {"Mo\u0085ds", std::nullopt},
        {"Mo\u007fds", std::nullopt},
        {"Mo\u00a0ds", "Mo\u00a0ds"},  // inner no-break space is kept
        {"Мод ы", "Мод ы"},
    };
    // The answer is the trimmed name, or nullopt when the name is refused.
    for (const auto& c : cases) EXPECT_EQ(checked_role_name(c.name), c.stored) << c.name;
}

}  // namespace
}  // namespace marovale::members
