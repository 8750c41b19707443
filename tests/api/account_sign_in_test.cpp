// Register, login and logout against the real server, with the session cookie as a browser
// would keep it.

#include <csignal>
#include <regex>
#include <thread>

#include "tests/api/account_fixture.hpp"

namespace marovale::test {
namespace {

// The one refusal body for every failed login, whatever the cause.
constexpr const char* kBadName = R"({"error":"Неверный ник или пароль."})";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

using AccountSignIn = AccountServer;

// The name is trimmed, the body gives id and stored nickname, and the cookie value is 43 URL-safe
// base64 characters, the length 32 bytes encode to without padding, with a Max-Age of 604800
// seconds, that is 7 × 86400.
TEST_F(AccountSignIn, RegisterAnswersTheAccountAndAFullCookie) {
    auto r = json_call(port(), "POST", "/api/account/register", credentials("  Alice  ", "password123"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.body, m, std::regex(R"(\{"id":(\d+),"name":"Alice"\})"))) << r.body;
    auto set = r.header("set-cookie");
    ASSERT_TRUE(set);
    EXPECT_TRUE(std::regex_match(*set, std::regex(cookie_name() + "=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; "
                                                                  "SameSite=Strict; Max-Age=604800")))
        << *set;
    EXPECT_EQ(sql_text("SELECT nickname||'|'||key FROM accounts"), "Alice|alice");
    // Only the digest is stored, never the token.
    std::string token = set->substr(cookie_name().size() + 1, 43);
    // The stored hash is 32 bytes and no row holds the raw token as its hash.
    EXPECT_EQ(sql_text("SELECT length(token_hash) FROM sessions"), "32");
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM sessions WHERE token_hash='" + token + "'"), "0");
    EXPECT_TRUE(signed_in(*session_cookie_of(r)));
}

TEST_F(AccountSignIn, NamesAreOneByTheirLowerCaseKey) {
    register_account(port(), "  Alice  ");
    // Names collide by lower-case key: ALICE after Alice gets 409 and no cookie.
    auto dup = json_call(port(), "POST", "/api/account/register", credentials("ALICE", "password123"));
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.body, R"({"error":"Этот ник уже занят."})");
    EXPECT_FALSE(dup.has("set-cookie"));

    // Login also trims and lower-cases, and answers the spelling stored at registration.
    auto r = json_call(port(), "POST", "/api/account/login", credentials(" alice", "password123"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(,"name":"Alice"})")) << r.body;

    // Capital sigma: the key uses the final form at the end of a word, so both spellings meet.
    register_account(port(), "ΟΔΟΣ");
    EXPECT_EQ(json_call(port(), "POST", "/api/account/register", credentials("οδος", "password123")).status, 409);
    EXPECT_EQ(json_call(port(), "POST", "/api/account/login", credentials("Οδος", "password123")).status, 200);
}

// Each case is refused with 400 and its exact message before anything is written: the nickname
// limit is 32 characters, the password needs at least 8 characters and at most 128 bytes.
TEST_F(AccountSignIn, RegisterRefusesBadInputBeforeHashing) {
    struct Case {
        std::string name, password;
        int status;
        std::string body;
    };
    const std::string nick = R"({"error":"Введите ник длиной от 1 до 32 символов."})";
    const std::string pass = R"({"error":"Пароль должен быть не короче 8 символов и не длиннее 128 байт."})";
    // 33 two-byte letters are too long; a tab and the two-byte U+0085 count as control characters;
    // 7 characters is too short; 65 two-byte letters are only 65 characters but 130 bytes; 129
    // ASCII bytes are over the byte limit.
    const Case cases[] = {
        {"   ", "password123", 400, nick},
        {repeat("ж", 33), "password123", 400, nick},
        {"Al\tice", "password123", 400, nick},
        {"Al\xC2\x85ice", "password123", 400, nick},
        {"Bob", "1234567", 400, pass},
        {"Bob", repeat("п", 65), 400, pass},
        {"Bob", repeat("x", 129), 400, pass},
        {"", "", 400, nick},  // the nickname is checked first
    };
    for (const auto& c : cases) {
        auto r = json_call(port(), "POST", "/api/account/register", credentials(c.name, c.password));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    // No refused case left an account behind.
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM accounts"), "0");

    // The passing bounds: 32 two-byte letters as a name, 8 two-byte letters (16 bytes) as a
    // password, and a 128-byte ASCII password.
    EXPECT_EQ(json_call(port(), "POST", "/api/account/register", credentials(repeat("ж", 32), repeat("п", 8))).status,
              200);
    EXPECT_EQ(json_call(port(), "POST", "/api/account/register", credentials("Bob", repeat("x", 128))).status, 200);
}

// Refusals by the HTTP layer are plain text, not the JSON error shape: a missing field gives 422
// naming it, padding the body with 2048 blanks exceeds the size limit for 413, and a body without
// a JSON content type gives 415.
TEST_F(AccountSignIn, BodyRefusalsAreTheHttpLayersPlainText) {
    auto missing = json_call(port(), "POST", "/api/account/register", R"({"name":"x"})");
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(missing.body.find("missing field `password`"), std::string::npos) << missing.body;

    auto too_big = json_call(port(), "POST", "/api/account/login",
                             credentials("Bob", "x") + std::string(2048, ' '));
    EXPECT_EQ(too_big.status, 413);
    auto untyped = request(port(), {.method = "POST", .target = "/api/account/login", .body = credentials("a", "b")});
    EXPECT_EQ(untyped.status, 415);
}

TEST_F(AccountSignIn, LoginRefusalsAreAllTheSame) {
    register_account(port(), "Carol", "correct-password");
    const std::pair<std::string, std::string> cases[] = {
        {"Carol", "wrong-password"},
        {"Nobody", "correct-password"},
        {"", "correct-password"},
        {"Carol", repeat("x", 129)},
        {std::string(" ").append(repeat("a", 32)), "correct-password"},  // 33 before trimming
        {"marovale-timing-placeholder", "marovale-timing-placeholder"},
    };
    // Every case, whether wrong password, unknown or empty name, over-long password or a name that
    // is still too long, answers the same 401 and sets no cookie, so the cause is not revealed.
    for (const auto& [name, password] : cases) {
        auto r = json_call(port(), "POST", "/api/account/login", credentials(name, password));
        EXPECT_EQ(r.status, 401) << name;
        EXPECT_EQ(r.body, kBadName) << name;
        EXPECT_FALSE(r.has("set-cookie"));
    }
    // The returned cookie pair is the name, "=" and 43 token characters, hence the name length
    // plus 44.
    EXPECT_EQ(login_account(port(), "carol", "correct-password").size(), cookie_name().size() + 44);
}

TEST_F(AccountSignIn, LogoutEndsOnlyItsOwnSession) {
    std::string first = register_account(port(), "Dave");
    std::string second = login_account(port(), "Dave");
    // Two sign-ins of one account give two distinct sessions, and logging out one must leave the
    // other live.
    ASSERT_NE(first, second);
    EXPECT_TRUE(signed_in(first));

    // No body and no content type, as the main page sends it.
    auto out = request(port(), {.method = "POST", .target = "/api/account/logout", .headers = {{"Cookie", first}}});
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(out.body, "");
    // The clearing cookie has an empty value and Max-Age=0.
    EXPECT_EQ(out.header("set-cookie"), cookie_name() + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_FALSE(signed_in(first));
    EXPECT_TRUE(signed_in(second));

    // Again with the same cookie, and without any cookie: the browser is signed out either way.
    auto again = request(port(), {.method = "POST", .target = "/api/account/logout", .headers = {{"Cookie", first}}});
    // Logout is repeatable: a spent cookie or none at all still gets 204 and the clearing header.
    EXPECT_EQ(again.status, 204);
    auto bare = request(port(), {.method = "POST", .target = "/api/account/logout"});
    EXPECT_EQ(bare.status, 204);
    EXPECT_EQ(bare.header("set-cookie"), cookie_name() + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_TRUE(signed_in(second));
}

TEST_F(AccountSignIn, LogoutWithABodyStillEndsTheSession) {
    // The account page sends {} as JSON; any body and content type are ignored, never the cookie.
    std::string json = register_account(port(), "Dave");
    std::string junk = login_account(port(), "Dave");
    EXPECT_EQ(json_call(port(), "POST", "/api/account/logout", "{}", json).status, 204);
    EXPECT_FALSE(signed_in(json));
    auto r = request(port(), {.method = "POST",
                              .target = "/api/account/logout",
                              .headers = {{"Content-Type", "image/png"}, {"Cookie", junk}},
                              .body = std::string(5000, 'x')});
    // Unlike login, the 5000-byte image/png body is not refused with 413 or 415.
    EXPECT_EQ(r.status, 204);
    EXPECT_FALSE(signed_in(junk));
}

TEST_F(AccountSignIn, ForgedAndExpiredCookiesSignNobodyIn) {
    std::string cookie = register_account(port(), "Erin");
    std::string token = cookie.substr(cookie_name().size() + 1);
    std::string forged = token;
    // Flipping the first character keeps the length but matches no session.
    forged[0] = forged[0] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        cookie_name() + "=" + forged,
        cookie_name() + "=" + token.substr(1),
        "Marovale_session_" + std::to_string(port()) + "=" + token,
        "marovale_session_" + std::to_string(port() + 1) + "=" + token,
        cookie_name() + "=short; " + cookie,  // the first piece of the name decides
        "other=Алиса; " + cookie,            // a byte outside printable ASCII spoils the header
    };
    for (const auto& c : cases) EXPECT_FALSE(signed_in(c)) << c;
    // Other cookies, a tab after a semicolon and blanks around the pair do not stop the session
    // from being found.
    EXPECT_TRUE(signed_in("theme=dark;\t" + cookie + " ; x=1"));

    // Expiry is by the database clock; a row expiring this very second is dead.
    sql("UPDATE sessions SET expires_at=unixepoch()");
    EXPECT_FALSE(signed_in(cookie));
    // The expired row is refused but not removed by the check itself.
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM sessions"), "1");
    // Logout with the dead cookie still deletes its row.
    EXPECT_EQ(json_call(port(), "POST", "/api/account/logout", "", cookie).status, 204);
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM sessions"), "0");

    // The purge at sign-in removes every expired row.
    login_account(port(), "Erin");
    // Both rows, the earlier one and the new one, now expired a second ago, are purged by the next
    // login, which leaves only its own.
    sql("UPDATE sessions SET expires_at=unixepoch()-1");
    login_account(port(), "Erin");
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM sessions"), "1");
}

TEST_F(AccountSignIn, RestartKeepsAccountsAndSessions) {
    std::string cookie = register_account(port(), "Frank", "long-password");
    std::string old_port = std::to_string(port());
    // SIGINT must end the server with exit status 0.
    server_->signal(SIGINT);
    ASSERT_EQ(server_->wait(), 0);

    // The same port, so the cookie keeps its name. Another test may have been given that port
    // meanwhile; the start is tried again, on the same data folder, until it is free.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data", ServerOptions{.env = {{"MAROVALE_PORT", old_port}}});
        if (server_->ready()) break;
        // A failed start must have exited, and only AddrInUse in its error output justifies
        // another try; tries are 100 ms apart and give up after 60 seconds.
        ASSERT_TRUE(server_->wait().has_value());
        const std::string err = server_->stderr_text();
        ASSERT_NE(err.find("Error: AddrInUse("), std::string::npos) << err;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "port " << old_port << " stayed taken";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(std::to_string(port()), old_port);
    // After the restart the old cookie still signs in, login still ignores case, and the name is
    // still taken.
    EXPECT_TRUE(signed_in(cookie));
    EXPECT_EQ(login_account(port(), "FRANK", "long-password").substr(0, cookie_name().size()), cookie_name());
    EXPECT_EQ(json_call(port(), "POST", "/api/account/register", credentials("frank", "password123")).status, 409);
}

}  // namespace
}  // namespace marovale::test
