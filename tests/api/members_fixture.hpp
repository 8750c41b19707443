/*
 * Gives each test a server process running in a fresh temporary directory. Accounts sign up
 * through the register route, and the fixture keeps each account's id and session cookie as a
 * Member. The role, assignment and directory routes are wrapped as one-line calls that take the
 * acting member. start can be called again to restart the server over the same data directory. The
 * static helpers cut values out of a directory answer by scanning its JSON text, without parsing
 * it.
 */
#pragma once
// A running server with an owner and members that sign up on demand, and short forms of
// the directory, role and assignment calls.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {

// A failed sign-up leaves id at 0 and cookie empty.
struct Member {
    std::int64_t id = 0;
    std::string cookie;
};

// text is inserted without escaping, so it suits only messages without quotes or backslashes.
inline std::string error_json(const std::string& text) { return R"({"error":")" + text + "\"}"; }

inline constexpr const char* kNotOwnerText = "Управлять ролями может владелец сервера.";
inline constexpr const char* kBadRoleText = "Введите название роли и выберите цвет.";
inline constexpr const char* kRoleNotFoundText = "Роль не найдена.";

class MembersServer : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // The old process is released first, so it is gone before a new one opens the same data
    // directory. If the server is not ready, the test stops and shows its stderr.
    void start() {
        server_.reset();
        server_ = std::make_unique<ServerProcess>(dir_.path + "/data");
        ASSERT_TRUE(server_->ready()) << server_->stderr_text();
    }
    std::uint16_t port() const { return server_->port(); }

    // Every account uses the same password. The id is the first "id": number in the reply, and the
    // cookie comes from the reply's session. Failures are reported as non-fatal and leave id 0 or
    // an empty cookie.
    Member member(const std::string& name) {
        auto reply = json_call(port(), "POST", "/api/account/register",
                               "{\"name\":" + json_text(name) + R"(,"password":"password123"})");
        std::smatch m;
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(std::regex_search(reply.body, m, std::regex(R"re("id":(-?\d+))re"))) << reply.body;
        return {m.empty() ? 0 : std::stoll(m[1]), session_cookie_of(reply).value_or("")};
    }

    // Whoever calls setup_server first becomes the owner, and 201 is expected. Until then, the
    // server has no owner.
    Member owner_of_server(const std::string& name = "owner") {
        Member o = member(name);
        EXPECT_EQ(setup_server(port(), o.cookie, "Members test").status, 201);
        return o;
    }

    HttpReply directory(const Member& who) {
        return request(port(), {.method = "GET", .target = "/api/members", .headers = {{"Cookie", who.cookie}}});
    }
    // A body with an id updates that role. A body without one creates a role.
    HttpReply save(const Member& who, const std::string& body) {
        return json_call(port(), "POST", "/api/roles", body, who.cookie);
    }
    HttpReply remove(const Member& who, const std::string& id) {
        return request(port(),
                       {.method = "DELETE", .target = "/api/roles/" + id, .headers = {{"Cookie", who.cookie}}});
    }
    HttpReply duplicate(const Member& who, const std::string& id) {
        return request(port(), {.method = "POST",
                                .target = "/api/roles/" + id + "/duplicate",
                                .headers = {{"Cookie", who.cookie}}});
    }
    HttpReply copy(const Member& who, const std::string& id, const std::string& body) {
        return json_call(port(), "POST", "/api/roles/" + id + "/copy", body, who.cookie);
    }
    HttpReply assign(const Member& who, const std::string& id, const std::string& body) {
        return json_call(port(), "PUT", "/api/members/" + id + "/roles", body, who.cookie);
    }

    // Creates a role as the owner and answers its id.
    std::int64_t create_role(const Member& owner, const std::string& body) {
        auto r = save(owner, body);
        EXPECT_EQ(r.status, 200) << r.body;
        std::smatch m;
        // The reply must begin with {"id": and digits. Otherwise the result is -1, which callers
        // reject with ASSERT_GT(..., 0).
        if (!std::regex_search(r.body, m, std::regex(R"re(^\{"id":(\d+))re"))) return -1;
        return std::stoll(m[1]);
    }

    // The part of a directory answer after a key, up to the end of its value's brackets.
    static std::string part(const std::string& body, const std::string& key) {
        // Only the first occurrence of the key is used, wherever it appears. For example, on
        // {"a":[1,{"b":2}],"c":3} the key a gives [1,{"b":2}], and the key c gives 3, which ends
        // at the closing brace.
        auto at = body.find("\"" + key + "\":");
        if (at == std::string::npos) return "<no " + key + ">";
        // Skips the opening quote, the key, the closing quote and the colon, which is key.size()
        // plus 3 characters.
        at += key.size() + 3;
        int depth = 0;
        bool in_string = false;
        for (std::size_t i = at; i < body.size(); ++i) {
            char c = body[i];
            if (in_string) {
                // A backslash skips the next character, so an escaped quote does not end the
                // string.
                if (c == '\\') ++i;
                else if (c == '"') in_string = false;
                continue;
            }
            if (c == '"') in_string = true;
            else if (c == '[' || c == '{') ++depth;
            else if (c == ']' || c == '}') {
                // A closing bracket at depth 0 belongs to the enclosing object, so it ends a
                // scalar value and is left out. Closing the value's own outermost bracket keeps
                // that bracket.
                if (depth == 0) return body.substr(at, i - at);
                if (--depth == 0) return body.substr(at, i + 1 - at);
            } else if (c == ',' && depth == 0) {
                return body.substr(at, i - at);
            }
        }
        // With no end found, the rest of the body is returned.
        return body.substr(at);
    }

    // The directory's list of roles (members' own "roles" lists hold numbers, never objects).
    static std::string role_list(const std::string& body) {
        // Searches for "roles":[{ because members' own roles arrays hold numbers. Only the list of
        // role objects matches.
        auto at = body.find("\"roles\":[{");
        if (at == std::string::npos) return "<no role list>";
        return part(body.substr(at), "roles");
    }

    // The caller's rights: the directory's last key (role settings hold "rights" too).
    static std::string rights_of(const std::string& body) {
        // rfind finds the last rights key, which belongs to the caller. The +1 skips the comma, so
        // part sees "rights": at the start.
        auto at = body.rfind(",\"rights\":");
        if (at == std::string::npos) return "<no rights>";
        return part(body.substr(at + 1), "rights");
    }

    // The directory entry of one member: {"id":..,"name":..,"online":..,"roles":[..]}.
    static std::string entry(const std::string& body, std::int64_t id) {
        // The search is limited to the members array. The first } after the id ends the entry,
        // because entries hold no nested objects.
        std::string members = part(body, "members");
        auto at = members.find("{\"id\":" + std::to_string(id) + ",");
        if (at == std::string::npos) return "<no member " + std::to_string(id) + ">";
        return members.substr(at, members.find('}', at) + 1 - at);
    }

    // dir_ is declared before server_, so it is destroyed after it. The server process is released
    // before its temporary directory is.
    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace marovale::test
