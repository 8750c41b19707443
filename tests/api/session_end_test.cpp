// A session that ends is refused by the very next request on every route that needs the
// caller, however recently that route served it: nothing may keep a dead session alive.

#include <gtest/gtest.h>

#include <string>

#include "server/web/pages.hpp"
#include "tests/api/account_fixture.hpp"

namespace marovale::test {
namespace {

struct RouteCall {
    const char* method;
    const char* target;
    const char* body;
};

// Every route that checks the session. Bodies are whatever the route reads: the session is
// checked before them, so only "401 or not" matters here.
const RouteCall kRoutes[] = {
    {"GET", "/api/messages?channel=general", ""},
    {"POST", "/api/messages", R"({"text":"привет","channel":"general"})"},
    {"GET", "/api/mentions", ""},
    {"GET", "/api/members", ""},
    {"PUT", "/api/members/1/roles", R"({"roles":[]})"},
    {"POST", "/api/roles", "{"},
    {"DELETE", "/api/roles/1", ""},
    {"POST", "/api/roles/1/copy", R"({"source":0})"},
    {"POST", "/api/roles/1/duplicate", ""},
    {"GET", "/api/voice", ""},
    {"POST", "/api/voice", R"({"channel":"lobby"})"},
    {"PUT", "/api/voice/channels/room", R"({"name":"Комната"})"},
    {"DELETE", "/api/voice/channels/room", ""},
    {"POST", "/api/server/setup", "{"},
    {"GET", "/", ""},
};

enum class Ending { logout, expiry };

class SessionEnd : public AccountServer {
protected:
    void SetUp() override {
        AccountServer::SetUp();
        register_account(port(), "Ада");
        ASSERT_EQ(setup_server(port(), login_account(port(), "Ада"), "Ночная смена").status, 201);
    }

    HttpReply call(const RouteCall& r, const std::string& cookie) {
        return json_call(port(), r.method, r.target, r.body, cookie);
    }

    // The page answers the account page to a visitor without a session, the API 401.
    static bool refused(const RouteCall& r, const HttpReply& reply) {
        if (std::string(r.target) == "/") return reply.status == 200 && reply.body == web::account_page();
        return reply.status == 401 && reply.body == R"({"error":"Войдите в аккаунт."})";
    }

    void end_session(Ending how, const std::string& cookie) {
        if (how == Ending::logout) {
            ASSERT_EQ(json_call(port(), "POST", "/api/account/logout", "", cookie).status, 204);
        } else {
            // This very second counts as expired.
            sql("UPDATE sessions SET expires_at=unixepoch()");
        }
    }
};

TEST_F(SessionEnd, EveryRouteRefusesALoggedOutOrExpiredSessionAtOnce) {
    for (Ending how : {Ending::logout, Ending::expiry}) {
        for (const auto& r : kRoutes) {
            const std::string what = std::string(how == Ending::logout ? "logout " : "expiry ") + r.method + " " + r.target;
            std::string cookie = login_account(port(), "Ада");
            // Served twice first, so whatever a route keeps of a session is warm.
            EXPECT_FALSE(refused(r, call(r, cookie))) << what;
            EXPECT_FALSE(refused(r, call(r, cookie))) << what;
            end_session(how, cookie);
            auto after = call(r, cookie);
            EXPECT_TRUE(refused(r, after)) << what << ": " << after.status << " " << after.body.substr(0, 80);
        }
    }
}

// Another live session of the same account is untouched by the end of one.
TEST_F(SessionEnd, LogoutEndsOnlyItsOwnSession) {
    std::string first = login_account(port(), "Ада");
    std::string second = login_account(port(), "Ада");
    const RouteCall poll{"GET", "/api/messages?channel=general", ""};
    ASSERT_EQ(call(poll, first).status, 200);
    ASSERT_EQ(call(poll, second).status, 200);
    end_session(Ending::logout, first);
    EXPECT_TRUE(refused(poll, call(poll, first)));
    EXPECT_EQ(call(poll, second).status, 200);
}

}  // namespace
}  // namespace marovale::test
