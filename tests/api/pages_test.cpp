// GET "/" and GET "/simple" against the real server: which page each visitor gets, and the
// values filled into the main page.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "server/web/pages.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

// The exact Content-Security-Policy every HTML answer and the /simple redirect must carry. It is
// compared as a whole, so any change to the server's policy has to be mirrored here character for
// character.
constexpr const char* kPolicy =
    "default-src 'none'; connect-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src 'self' data: blob:; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

// A 128 by 128 PNG as far as the icon check looks: signature and IHDR.
constexpr const char* kIcon = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAIAAAACACAYAAAA=";

// What a test needs to act as a registered user: the numeric id kept as text, as it appears in the
// registration body, and the session cookie.
struct Account {
    std::string id;
    std::string cookie;  // "name=token", ready for a Cookie header
};

// Quotes a string as a JSON string literal, escaping only the quote and the backslash, so test
// values must not hold control characters. For example, a"b becomes "a\"b".
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The id comes from a regex over the raw body rather than from a JSON parse. A status other than
// 200 only records a failure, so the test goes on with whatever was found; an empty id or cookie
// then shows in the later checks.
Account register_account(std::uint16_t port, const std::string& name) {
    auto r = json_call(port, "POST", "/api/account/register",
                       "{\"name\":" + json_text(name) + ",\"password\":\"пароль-надёжный\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    std::smatch m;
    Account a;
    if (std::regex_search(r.body, m, std::regex(R"("id":(\d+))"))) a.id = m[1];
    auto cookie = r.header("set-cookie").value_or("");
    // Cutting at the first ';' drops attributes such as Path and leaves "name=token". Without a
    // ';', find returns npos and substr keeps the whole value; a missing header gives an empty
    // cookie.
    a.cookie = cookie.substr(0, cookie.find(';'));
    return a;
}

void set_up(std::uint16_t port, const Account& a, const std::string& name, const char* icon) {
    // A null icon is sent as JSON null, not as an empty string.
    std::string body = "{\"name\":" + json_text(name) + ",\"icon\":" + (icon ? json_text(icon) : "null") + "}";
    auto r = json_call(port, "POST", "/api/server/setup", body, a.cookie);
    // ASSERT in a void helper returns only from this helper, so the calling test carries on after
    // a failed setup.
    ASSERT_EQ(r.status, 201) << r.body;
}

HttpReply get(std::uint16_t port, const std::string& target, const std::string& cookie = "") {
    Call call{.method = "GET", .target = target};
    // An empty cookie means no Cookie header at all, not an empty one.
    if (!cookie.empty()) call.headers.push_back({"Cookie", cookie});
    return request(port, call);
}

// Replaces only the first occurrence, the same rule the route applies. A missing needle records a
// failure naming it and returns the page unchanged, so the page comparison that follows fails too.
std::string replaced_first(std::string_view page, std::string_view from, std::string_view to) {
    std::string text(page);
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The three account-page answers the route may give: the stored page, the setup stage, and the
// setup stage marked as configured. Each is derived from the stored text rather than written out,
// so they follow any edit to the page.
const std::string kAccountPage(web::account_page());
const std::string kSetupPage = replaced_first(web::account_page(), R"(data-stage="account")", R"(data-stage="setup")");
const std::string kConfiguredPage =
    replaced_first(web::account_page(), R"(data-stage="account")", R"(data-stage="setup" data-configured)");

// The expected main page: the first bare html tag is swapped for a whole element that carries the
// filled data attributes.
std::string main_page_with(std::string_view element) {
    return replaced_first(web::main_page(), R"(<html lang="ru">)", element);
}

void expect_html(const HttpReply& r, const std::string& body, const std::string& what) {
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << what;
    EXPECT_EQ(r.header("cache-control"), "no-store") << what;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(r.header("content-security-policy"), kPolicy) << what;
    // EXPECT_TRUE on == prints only the message on a mismatch, not both whole pages.
    EXPECT_TRUE(r.body == body) << what << ": the page served differs from the one expected";
}

class Pages : public ::testing::Test {
protected:
    TempDir dir;
    ServerProcess server{dir.path + "/data"};
    std::uint16_t port() const { return server.port(); }

    // Every test starts from a fresh temporary folder and its own server. A server that never
    // became ready fails the test and shows its stderr.
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.stderr_text(); }

    // Runs SQL on the server's database file beside the running server.
    void sql(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path + "/data/marovale.sqlite3").c_str(), &db), SQLITE_OK);
        // The busy timeout of 5000 ms lets the statement wait while the server holds a lock
        // instead of failing with SQLITE_BUSY at once. sqlite3_free accepts the null left when no
        // error occurred.
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

// The route finds these tags by their exact text, so both stored pages must contain them verbatim.
TEST(PageTexts, StoredPagesCarryTheElementsTheRouteRewrites) {
    std::string account(web::account_page());
    EXPECT_NE(account.find("<html lang=\"ru\" data-stage=\"account\">"), std::string::npos);
    std::string main(web::main_page());
    EXPECT_NE(main.find("<html lang=\"ru\">"), std::string::npos);
    // Self-contained: no outside script, style sheet or image.
    for (const std::string& page : {account, main})
        for (const char* outside : {"<script src", "rel=\"stylesheet\"", "src=\"http", "href=\"http", "url(", "@import"})
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

TEST_F(Pages, VisitorsWithoutALiveSessionGetTheAccountPageAsStored) {
    // This name is the server's session cookie, suffixed by its port, with a 43-character token
    // that matches no session. The cases cover no cookie, a well-formed unknown session, and an
    // unrelated cookie, with and without choose=1; each gets the stored page unchanged.
    const std::string unknown = "marovale_session_" + std::to_string(port()) + "=" + std::string(43, 'A');
    for (const auto& [target, cookie] : std::vector<std::pair<std::string, std::string>>{
             {"/", ""}, {"/?choose=1", ""}, {"/", unknown}, {"/?choose=1", "other=1"}}) {
        expect_html(get(port(), target, cookie), kAccountPage, target + " " + cookie);
    }

    // Also once the server is set up.
    auto owner = register_account(port(), "Ада");
    set_up(port(), owner, "Ночная смена", nullptr);
    // Setup changes nothing for a visitor without a session: no stage rewrite.
    expect_html(get(port(), "/"), kAccountPage, "after setup");
}

TEST_F(Pages, AnExpiredSessionCountsAsSignedOut) {
    auto a = register_account(port(), "Ада");
    // expires_at equal to the current second already counts as expired, so the boundary is
    // inclusive.
    sql("UPDATE sessions SET expires_at=unixepoch()");
    expect_html(get(port(), "/", a.cookie), kAccountPage, "expired");
}

TEST_F(Pages, SignedInBeforeSetupGetsTheSetupStageWhateverItAsks) {
    auto a = register_account(port(), "Ада");
    // Before setup, choose is ignored: any well-formed query, even one with an unknown key, gives
    // the setup stage.
    for (const char* target : {"/", "/?choose=0", "/?choose=1", "/?choose=2", "/?foo=bar"})
        expect_html(get(port(), target, a.cookie), kSetupPage, target);
}

TEST_F(Pages, AfterSetupChooseOneAsksForTheSetupStageAndAnythingElseGetsTheMainPage) {
    auto a = register_account(port(), "Ада");
    set_up(port(), a, "Ночная смена", nullptr);
    // With no icon stored, the icon attribute is present and empty.
    const std::string main = main_page_with(R"(<html lang="ru" data-local-server data-account-name="Ада" data-account-id=")" +
                                            a.id + R"(" data-server-name="Ночная смена" data-server-icon="">)");
    struct Case {
        const char* target;
        const std::string& page;
    };
    // Only a choose value of 1 selects the configured setup stage. The value is read as a number,
    // so 01 and %2B1 (which arrives as +1) count as 1, and 0, 2 and 255 do not. The key is
    // case-sensitive, so Choose=1 is just an unknown key, and the position of choose among the
    // keys does not matter.
    for (const Case& c : {Case{"/", main}, Case{"/?choose=0", main}, Case{"/?choose=2", main},
                          Case{"/?choose=255", main}, Case{"/?Choose=1", main}, Case{"/?foo=bar", main},
                          Case{"/?choose=1", kConfiguredPage}, Case{"/?choose=01", kConfiguredPage},
                          Case{"/?choose=%2B1", kConfiguredPage}, Case{"/?x=2&choose=1", kConfiguredPage}})
        expect_html(get(port(), c.target, a.cookie), c.page, c.target);
}

TEST_F(Pages, MainPageValuesArriveEscapedAndTheIconAsStored) {
    // Both values go through attribute escaping, with the ampersand done first. The already
    // escaped &amp; in the server name therefore becomes &amp;amp; instead of passing through. The
    // icon has none of the five characters and arrives as stored.
    auto a = register_account(port(), R"(<b>"Tom" & 'Jo')");
    set_up(port(), a, R"(&amp; <сервер> "1" '2')", kIcon);
    auto r = get(port(), "/", a.cookie);
    expect_html(r,
                main_page_with(R"(<html lang="ru" data-local-server data-account-name="&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jo&#39;" )"
                               R"(data-account-id=")" + a.id +
                               R"(" data-server-name="&amp;amp; &lt;сервер&gt; &quot;1&quot; &#39;2&#39;" data-server-icon=")" +
                               kIcon + R"(">)"),
                "escaped");
}

TEST_F(Pages, EachAccountGetsItsOwnValuesOnEveryLoad) {
    auto owner = register_account(port(), "Владелец");
    set_up(port(), owner, "Общий", nullptr);
    auto guest = register_account(port(), "Гость");
    // The ids must differ for the check to tell the accounts apart. Two rounds of alternating
    // loads show that each load carries its own cookie's account name and id.
    ASSERT_NE(owner.id, guest.id);
    for (int round = 0; round < 2; ++round) {
        for (const Account* a : {&owner, &guest}) {
            auto r = get(port(), "/", a->cookie);
            std::string name = a == &owner ? "Владелец" : "Гость";
            EXPECT_NE(r.body.find(R"(data-account-name=")" + name + R"(" data-account-id=")" + a->id + "\""),
                      std::string::npos)
                << name;
        }
    }
}

TEST_F(Pages, ABadChooseIsRefusedBeforeTheSessionIsLookedAt) {
    auto a = register_account(port(), "Ада");
    const std::string prefix = "Failed to deserialize query string: ";
    struct Case {
        const char* target;
        const char* text;
    };
    for (const Case& c : {Case{"/?choose=256", "choose: number too large to fit in target type"},
                          Case{"/?choose=abc", "choose: invalid digit found in string"},
                          Case{"/?choose=-1", "choose: invalid digit found in string"},
                          Case{"/?choose=+1", "choose: invalid digit found in string"},
                          Case{"/?choose=", "choose: cannot parse integer from empty string"},
                          Case{"/?choose=1&choose=1", "duplicate field `choose`"}}) {
        for (const std::string& cookie : {std::string(), a.cookie}) {
            auto r = get(port(), c.target, cookie);
            EXPECT_EQ(r.status, 400) << c.target;
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
            EXPECT_EQ(r.body, prefix + c.text) << c.target;
        }
    }
}

TEST_F(Pages, SimpleSendsEveryoneToTheRoot) {
    auto a = register_account(port(), "Ада");
    // The query is ignored: even choose=999, out of range at "/", still gets the redirect.
    for (const std::string target : {"/simple", "/simple?choose=999"}) {
        for (const std::string& cookie : {std::string(), a.cookie}) {
            auto r = get(port(), target, cookie);
            EXPECT_EQ(r.status, 303) << target;
            EXPECT_EQ(r.header("location"), "/") << target;
            EXPECT_EQ(r.body, "") << target;
            EXPECT_EQ(r.header("content-security-policy"), kPolicy) << target;
        }
    }
}

TEST_F(Pages, TheRootServesGetAndHeadOnly) {
    auto head = request(port(), {.method = "HEAD", .target = "/"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8");
    // Any method other than GET or HEAD gets 405, and the Allow header lists exactly those two.
    auto post = request(port(), {.method = "POST", .target = "/", .body = std::string("{}")});
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("allow"), "GET,HEAD");
}

TEST_F(Pages, StorageFailuresAreAnsweredAsJsonNotAsAPage) {
    auto a = register_account(port(), "Ада");
    const std::string storage = R"({"error":"Ошибка хранилища сообщений."})";

    // The profile step fails.
    sql("DROP TABLE server_profile");
    auto r = get(port(), "/", a.cookie);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, storage);
    // A visitor without a session needs no database and still gets the page.
    expect_html(get(port(), "/"), kAccountPage, "signed out");

    // The session lookup fails.
    sql("DROP TABLE sessions");
    r = get(port(), "/", a.cookie);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, storage);

    // The server is stopped and waited for before its stderr is searched for the logged error of
    // the profile step.
    server.signal(SIGINT);
    server.wait();
    EXPECT_NE(server.stderr_text().find("SQLite: no such table: server_profile"), std::string::npos)
        << server.stderr_text();
}

}  // namespace
}  // namespace marovale::test
