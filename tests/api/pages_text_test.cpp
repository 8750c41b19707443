// The page texts the route builds, on pages where the replaced text occurs more than once.

#include <gtest/gtest.h>

#include "server/account/server_profile.hpp"
#include "server/account/session.hpp"
#include "server/pages/pages.hpp"

namespace marovale::pages {
namespace {

// The empty string stays empty and non-ASCII text passes untouched. Each of the five characters
// maps to its entity, and an existing entity is escaped again because & goes first: "&lt;" becomes
// "&amp;lt;".
TEST(PageText, EscapesTheFiveCharactersAmpersandFirst) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"", ""}, Case{"plain текст", "plain текст"},
                          Case{R"(&<>"')", "&amp;&lt;&gt;&quot;&#39;"}, Case{"&amp;", "&amp;amp;"},
                          Case{"&lt;", "&amp;lt;"}, Case{"a\"b'c", "a&quot;b&#39;c"}})
        EXPECT_EQ(html_escape_attr(c.in), c.out) << c.in;
}

TEST(PageText, OnlyTheFirstStageAttributeIsRewritten) {
    const std::string page = R"(<html lang="ru" data-stage="account"><p data-stage="account">)";
    // The account stage returns the page unchanged. The other two rewrite only the first
    // data-stage attribute; configured adds a bare data-configured after the setup stage.
    EXPECT_EQ(account_page_at(page, AccountStage::account), page);
    EXPECT_EQ(account_page_at(page, AccountStage::setup),
              R"(<html lang="ru" data-stage="setup"><p data-stage="account">)");
    EXPECT_EQ(account_page_at(page, AccountStage::configured),
              R"(<html lang="ru" data-stage="setup" data-configured><p data-stage="account">)");
}

TEST(PageText, OnlyTheFirstHtmlElementOfTheMainPageIsFilled) {
    const std::string page = R"(<!doctype html><html lang="ru"><body><pre><html lang="ru"></pre>)";
    CurrentAccount account{7, "Ада"};
    ServerProfileRow with_icon{"Сервер", std::string("data:image/png;base64,AA==")};
    // The copy inside pre is left alone, as only the first html tag is filled.
    EXPECT_EQ(filled_main_page(page, account, with_icon),
              R"(<!doctype html><html lang="ru" data-local-server data-account-name="Ада" data-account-id="7" )"
              R"(data-server-name="Сервер" data-server-icon="data:image/png;base64,AA=="><body><pre><html lang="ru"></pre>)");
    ServerProfileRow without_icon{"Сервер", std::nullopt};
    EXPECT_NE(filled_main_page(page, account, without_icon).find(R"(data-server-icon="">)"), std::string::npos);
    // The smallest 64-bit id is written as -9223372036854775807LL - 1 because the literal
    // 9223372036854775808 does not fit in a long long. The page must print it in full, sign
    // included.
    CurrentAccount big{-9223372036854775807LL - 1, "x"};
    EXPECT_NE(filled_main_page(page, big, without_icon).find(R"(data-account-id="-9223372036854775808")"),
              std::string::npos);
}

}  // namespace
}  // namespace marovale::pages
