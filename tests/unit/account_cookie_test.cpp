/*
 * Unit tests of the session cookie helpers: reading the token out of a Cookie header, building the
 * Set-Cookie value, making new tokens and hashing text. The table test passes each header through
 * session_cookie_value and requires an answer exactly when the case names a token, so a case
 * expecting nothing fails on any answer.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/account/session_cookie.hpp"

namespace marovale {
namespace {

const std::string kName = "marovale_session_7447";
// The cases below swap one character of this 43-character value for '+', '/' or '=' and expect
// refusal, so only letters, digits, '-' and '_' pass.
const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";  // 43
const std::string kOther = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";

struct CookieCase {
    const char* what;
    std::optional<std::string> header;
    std::optional<std::string> token;
};

TEST(AccountCookie, ReadsTheFirstMatchingPieceOfTheHeader) {
    // Guards the table: the "42 characters" and "44 characters" cases are only what they say if
    // this length holds.
    ASSERT_EQ(kToken.size(), 43u);
    const CookieCase cases[] = {
        {"no Cookie header", std::nullopt, std::nullopt},
        {"empty header", "", std::nullopt},
        {"alone", kName + "=" + kToken, kToken},
        {"after an unrelated cookie", "theme=dark; " + kName + "=" + kToken, kToken},
        {"spaces and tabs around pieces", " theme=dark ;\t" + kName + "=" + kToken + " \t; x=1", kToken},
        {"pieces without = are skipped", "flag; ;" + kName + "=" + kToken, kToken},
        {"first of two decides", kName + "=" + kToken + "; " + kName + "=" + kOther, kToken},
        {"malformed first hides a valid second", kName + "=short; " + kName + "=" + kToken, std::nullopt},
        {"42 characters", kName + "=" + kToken.substr(1), std::nullopt},
        {"44 characters", kName + "=" + kToken + "A", std::nullopt},
        {"plus inside", kName + "=" + kToken.substr(1) + "+", std::nullopt},
        {"slash inside", kName + "=" + kToken.substr(1) + "/", std::nullopt},
        {"padding", kName + "=" + kToken.substr(1) + "=", std::nullopt},
        {"quoted", kName + "=\"" + kToken + "\"", std::nullopt},
        {"space inside the value", kName + "=" + kToken.substr(0, 20) + " " + kToken.substr(21), std::nullopt},
        {"space before = makes another name", kName + " =" + kToken, std::nullopt},
        {"other letter case of the name", "Marovale_session_7447=" + kToken, std::nullopt},
        {"another port", "marovale_session_7448=" + kToken, std::nullopt},
        {"name as a prefix only", kName + "0=" + kToken, std::nullopt},
        {"Cyrillic in another cookie spoils the header", "name=Алиса; " + kName + "=" + kToken, std::nullopt},
        {"control byte spoils the header", "a=\x01; " + kName + "=" + kToken, std::nullopt},
        {"DEL spoils the header", kName + "=" + kToken + "; a=\x7F", std::nullopt},
        {"tab is allowed", "a=1\t;" + kName + "=" + kToken, kToken},
    };
    for (const auto& c : cases) {
        // An absent header and an empty one are different inputs, so the optional is left empty
        // only when the case has no header; the view points into c.header, which outlives the
        // call.
        std::optional<std::string_view> header;
        if (c.header) header = *c.header;
        auto got = session_cookie_value(header, kName);
        // ASSERT stops at the first case whose presence differs, labelled by its text.
        ASSERT_EQ(got.has_value(), c.token.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.token) << c.what;
        }
    }
}

TEST(AccountCookie, HeaderHasItsAttributesInOrder) {
    auto set = session_cookie_header(kName, kToken, kSessionSeconds);
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set.value(), kName + "=" + kToken + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=604800");
    // An empty token with Max-Age 0 yields the header that clears the cookie, with the same
    // attributes in the same order.
    auto clear = session_cookie_header(kName, "", 0);
    ASSERT_TRUE(clear.ok());
    EXPECT_EQ(clear.value(), kName + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
}

TEST(AccountCookie, HeaderRefusesControlBytes) {
    // Line feed, carriage return and DEL are refused; tab and the non-ASCII UTF-8 bytes below are
    // accepted, and the refusal's error is kOperationFailed.
    EXPECT_FALSE(session_cookie_header(kName, "a\nb", 1).ok());
    EXPECT_FALSE(session_cookie_header(kName, "a\x7F", 1).ok());
    EXPECT_EQ(session_cookie_header(kName, "a\rb", 1).error(), kOperationFailed);
    EXPECT_TRUE(session_cookie_header(kName, "a\tb", 1).ok());
    EXPECT_TRUE(session_cookie_header(kName, "\xD0\xB6", 1).ok());
}

TEST(AccountCookie, TokensAreFreshUrlSafe43Characters) {
    std::set<std::string> seen;
    // 64 tokens must all be distinct, counted by the set, and each must read back unchanged
    // through session_cookie_value.
    for (int i = 0; i < 64; ++i) {
        auto token = new_session_token();
        ASSERT_TRUE(token);
        ASSERT_EQ(token->size(), 43u);
        // Every token a server makes must also be read back from its cookie.
        std::string header = kName + "=" + *token;
        EXPECT_EQ(session_cookie_value(header, kName), std::optional<std::string_view>(*token));
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AccountCookie, DigestIsSha256OfTheText) {
    auto d = sha256_digest("abc");
    // Checks the first eight and the last of the 32 digest bytes of "abc" against fixed values.
    const std::uint8_t expected[8] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
    EXPECT_TRUE(std::equal(expected, expected + 8, d.begin()));
    EXPECT_EQ(d[31], 0xad);
}

}  // namespace
}  // namespace marovale
