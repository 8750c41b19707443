/*
 * serve_launcher_page answers every URL with the same 200 reply: the built-in HTML page, its
 * content type and a policy that allows only inline script and style. allow_launcher_navigation
 * accepts only the exact page URL, while is_launcher_page_url, which decides whether a message
 * counts, ignores case in scheme and host and allows a fragment. page_call writes text as a JSON
 * string argument of a page function call.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/page.hpp"

namespace marovale::launcher {
namespace {

TEST(LauncherPage, EveryRequestGetsThePageWithItsHeaders) {
    for (const char* url : {"marovale://launcher/", "marovale://launcher/other?x=1", "marovale://else/"}) {
        auto reply = serve_launcher_page(url);
        EXPECT_EQ(reply.status, 200);
        ASSERT_EQ(reply.headers.size(), 2u);
        EXPECT_EQ(reply.headers[0].first, "Content-Type");
        EXPECT_EQ(reply.headers[0].second, "text/html; charset=utf-8");
        EXPECT_EQ(reply.headers[1].first, "Content-Security-Policy");
        EXPECT_EQ(reply.headers[1].second,
                  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                  "frame-ancestors 'none'; base-uri 'none'");
        // Compares data pointers: the body must be the page's own storage, not a copy.
        EXPECT_EQ(reply.body.data(), launcher_page().data());
    }
}

TEST(LauncherPage, IsOneDocumentWithItsStyleAndScriptInline) {
    std::string page(launcher_page());
    // rfind at position 0 checks that the page starts with this text.
    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"ru\">", 0), 0u);
    EXPECT_EQ(page.find("@LAUNCHER_"), std::string::npos) << "a part was not filled in";
    EXPECT_NE(page.find("<title>Marovale Server</title>"), std::string::npos);
    EXPECT_NE(page.find(".pill[data-state=\"online\"]"), std::string::npos) << "style missing";
    EXPECT_NE(page.find("function appendLog(line)"), std::string::npos) << "script missing";
    // Only inline code: nothing may be fetched under the page's policy anyway.
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    // Exactly one character follows "</html>", which is seven long.
    EXPECT_EQ(page.find("</html>"), page.size() - 8);
}

TEST(LauncherPage, NavigationOnlyToThePageItself) {
    // Stricter than the message check below: a query, a fragment, a missing slash and an
    // upper-case scheme are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"marovale://launcher/", true},
        {"marovale://launcher/?x", false},
        {"marovale://launcher/#top", false},
        {"marovale://launcher/other", false},
        {"marovale://launcher", false},
        {"MAROVALE://launcher/", false},
        {"http://127.0.0.1:7447/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_launcher_navigation(url), allowed) << url;
}

TEST(LauncherPage, MessagesCountOnlyFromThePage) {
    // The path must be exactly "/", with no query, port or extra host text; only a fragment may be
    // added.
    const std::pair<const char*, bool> cases[] = {
        {"marovale://launcher/", true},
        {"MAROVALE://LAUNCHER/", true},
        {"marovale://launcher/#section", true},
        {"marovale://launcher/?x=1", false},
        {"marovale://launcher/index.html", false},
        {"marovale://launcher//", false},
        {"marovale://launcher", false},
        {"marovale://launcher:80/", false},
        {"marovale://evil/", false},
        {"marovale://launcher.evil/", false},
        {"http://launcher/", false},
        {"file:///launcher/", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(is_launcher_page_url(url), accepted) << url;
}

TEST(PageCall, WritesTheTextAsAJsonString) {
    const std::pair<std::string, std::string> cases[] = {
        {"Сервер остановлен.", R"(appendLog("Сервер остановлен."))"},
        {"say \"hi\"", R"(appendLog("say \"hi\""))"},
        {"C:\\data", R"(appendLog("C:\\data"))"},
        {"a\tb\nc\rd", R"(appendLog("a\tb\nc\rd"))"},
        {std::string("\x01\x1f\x7f", 3), "appendLog(\"\\u0001\\u001f\x7f\")"},
        {"</script><b>", R"(appendLog("</script><b>"))"},
        {"", R"(appendLog(""))"},
    };
    for (const auto& [text, script] : cases) EXPECT_EQ(page_call("appendLog", text), script);
}

}  // namespace
}  // namespace marovale::launcher
