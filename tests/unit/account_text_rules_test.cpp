/*
 * Tests the account text rules and the helpers they rest on. Nicknames are trimmed of Unicode
 * White_Space at both ends, must then be 1 to 32 code points, and may not hold control characters
 * inside. New passwords are never trimmed and need at least 8 code points and at most 128 bytes.
 * Keys are the full, untailored lower case, unaffected by the default locale. Counting is in code
 * points, so combining marks count separately.
 */
#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>

#include "server/account/text_rules.hpp"

namespace marovale {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

struct NicknameCase {
    const char* what;
    std::string name;
    std::optional<std::string> stored;  // nothing: refused with the nickname message
};

TEST(AccountTextRules, NicknameRule) {
    // A case with no stored value expects refusal with kBadNickname. Tab, NEL, DEL, U+009F and NUL
    // inside are refused, while U+00A0 inside is kept.
    const NicknameCase cases[] = {
        {"plain", "Alice", "Alice"},
        {"spaces around are trimmed", "  Alice  ", "Alice"},
        {"no-break and ideographic spaces are White_Space", "\xC2\xA0" "Bob\xE3\x80\x80", "Bob"},
        {"NEL at the end is White_Space, so trimmed", "Bob\xC2\x85", "Bob"},
        {"zero width space is not White_Space", "\xE2\x80\x8B" "Bob", "\xE2\x80\x8B" "Bob"},
        {"32 Cyrillic letters", repeat("ж", 32), repeat("ж", 32)},
        {"33 Cyrillic letters", repeat("ж", 33), std::nullopt},
        {"32 letters with spaces around", "   " + repeat("a", 32) + "\t", repeat("a", 32)},
        {"combining marks count as code points: 16 x (e + U+0301)", repeat("e\xCC\x81", 16), repeat("e\xCC\x81", 16)},
        {"17 x (e + U+0301) is 34 code points", repeat("e\xCC\x81", 17), std::nullopt},
        {"empty", "", std::nullopt},
        {"spaces only", " \t\xE2\x80\x83 ", std::nullopt},
        {"tab inside", "Al\tice", std::nullopt},
        {"NEL inside", "Al\xC2\x85ice", std::nullopt},
        {"DEL inside", "Al\x7Fice", std::nullopt},
        {"U+009F inside", "Al\xC2\x9Fice", std::nullopt},
        {"U+00A0 inside is fine", "Al\xC2\xA0ice", "Al\xC2\xA0ice"},
        {"NUL inside", std::string("Al\0ice", 6), std::nullopt},
    };
    for (const auto& c : cases) {
        // An ok result holds the trimmed form that is stored.
        auto r = checked_nickname(c.name);
        if (c.stored) {
            ASSERT_TRUE(r.ok()) << c.what;
            EXPECT_EQ(r.value(), *c.stored) << c.what;
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), kBadNickname) << c.what;
        }
    }
}

TEST(AccountTextRules, PasswordRule) {
    // Eight 'п' are 16 bytes but 8 code points and pass; 65 'п' are 130 bytes, over the 128-byte
    // cap even though the letter count is fine. Four e-plus-accent pairs count as 8 code points.
    const std::pair<std::string, bool> cases[] = {
        {repeat("п", 8), true},          // 8 characters, 16 bytes
        {repeat("п", 7), false},         // 7 characters
        {repeat("п", 64), true},         // 128 bytes
        {repeat("п", 65), false},        // 65 characters but 130 bytes
        {repeat("x", 128), true},
        {repeat("x", 129), false},
        {"       x", true},              // never trimmed: the spaces count
        {"1234567", false},
        {repeat("e\xCC\x81", 4), true},  // 8 code points
    };
    for (const auto& [password, ok] : cases) {
        auto r = check_new_password(password);
        EXPECT_EQ(r.ok(), ok) << password;
        if (!r.ok()) {
            // Every refusal uses the single kBadPassword error, whether the password is too short
            // or too long.
            EXPECT_EQ(r.error(), kBadPassword);
        }
    }
}

TEST(AccountTextRules, KeyIsTheUntailoredFullLowerCase) {
    // A Turkish default locale must not change the root mapping.
    UErrorCode err = U_ZERO_ERROR;
    // The default locale is saved so the Turkish one set below can be put back after the cases.
    std::string saved = uloc_getDefault();
    uloc_setDefault("tr_TR", &err);

    const std::pair<std::string, std::string> cases[] = {
        {"ALICE", "alice"},
        {"Алиса", "алиса"},
        {"ΟΔΟΣ", "οδος"},                  // final sigma at the end of a word
        {"ΣΑΣ ΣΟΣ", "σας σος"},
        {"Σ", "σ"},                        // alone it is no final sigma
        {"I", "i"},                        // not dotless ı
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130 grows into i + U+0307
        {"\xE1\xBA\x9E", "\xC3\x9F"},      // capital sharp s
        {"ǅ", "ǆ"},
    };
    // lower_case_key can fail, which the optional reports; each case here must succeed under the
    // Turkish default.
    for (const auto& [text, key] : cases) {
        auto r = lower_case_key(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, key) << text;
    }

    uloc_setDefault(saved.c_str(), &err);
}

TEST(AccountTextRules, CountingAndTrimming) {
    EXPECT_EQ(code_point_count(""), 0u);
    // 2 + 1 + 4 = 7 bytes, but 3 code points.
    EXPECT_EQ(code_point_count("жa\xF0\x9F\x98\x80"), 3u);
    // The separators at both ends are trimmed; the inner space stays.
    EXPECT_EQ(trim_white_space("\xE2\x80\xA8 x y \xE2\x80\xA9"), "x y");
    // Text that is all white space trims to empty rather than failing.
    EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace marovale
