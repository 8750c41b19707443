// The order of checks of every members route: session, then path and body reading, then the
// owner, then the content, then the database step. The first failing check decides.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/api/members_fixture.hpp"

namespace marovale::test {
namespace {

// Selects which session cookie run attaches: none, the plain member's, or the owner's.
enum class Who { nobody, member, owner };

// One request and the reply it must get. The what text labels every failure message. When prefix
// is set, the body only has to begin with answer and the reply must be text/plain. Otherwise the
// whole body must equal answer and the reply must not be text/plain.
struct OrderCase {
    const char* what;
    Who who;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string answer;      // the whole body, or its start when prefix is set
    // prefix also decides the expected content type. Cases with prefix false are the route's own
    // JSON errors, or the empty 204 body.
    bool prefix = false;
    // Sent only when body is set. The 415 case overrides it with text/plain.
    std::string content_type = "application/json";
};

// Pads with trailing spaces to exactly size bytes. The JSON stays valid, so the only thing that
// changes is the length. For example, the 32-byte role body padded to 30001 bytes is one byte over
// a 30000-byte limit, and padded to 30000 it is accepted. A body already longer than size would be
// cut.
std::string padded(std::string body, std::size_t size) {
    body.resize(size, ' ');
    return body;
}

// Builds {"roles":[id,id,...]} with count copies of the same id. For example, ids(2, 7) gives
// {"roles":[7,7]}, and a count of 0 gives {"roles":[]}. Repeating one id lets the list length grow
// without needing more roles.
std::string ids(int count, std::int64_t id) {
    std::string list = "{\"roles\":[";
    for (int i = 0; i < count; ++i) {
        if (i) list += ',';
        list += std::to_string(id);
    }
    return list + "]}";
}

// Each test gets a server that has been set up by owner_, a plain member_, and one ordinary role
// whose id is kept as text in role_.
class MembersCheckOrder : public MembersServer {
protected:
    // Cases are sent in table order against one server, so a case that succeeds leaves its change
    // for the cases after it. In these tables at most one case succeeds, and it comes last.
    void run(const std::vector<OrderCase>& cases) {
        for (const auto& c : cases) {
            Call call{.method = c.method, .target = c.target};
            // With Who::nobody no cookie is sent, and the route must answer 401 before it looks at
            // the path or the body.
            if (c.who == Who::member) call.headers.push_back({"Cookie", member_.cookie});
            if (c.who == Who::owner) call.headers.push_back({"Cookie", owner_.cookie});
            // The Content-Type header is sent only with a body, so routes without a body are
            // called with no content type at all.
            if (c.body) {
                call.headers.push_back({"Content-Type", c.content_type});
                call.body = c.body;
            }
            auto r = request(port(), call);
            // The reply body is appended, so a wrong status shows what the server actually said.
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
            // Only the first answer.size() bytes are compared. On a shorter body, substr returns
            // the whole body, and the comparison then fails.
            if (c.prefix)
                EXPECT_EQ(r.body.substr(0, c.answer.size()), c.answer) << c.what;
            else
                EXPECT_EQ(r.body, c.answer) << c.what;
            // header yields an optional. A missing content type compares unequal, so plain is
            // false and only cases without prefix can pass.
            bool plain = r.header("content-type") == "text/plain; charset=utf-8";
            EXPECT_EQ(plain, c.prefix) << c.what << ": " << r.header("content-type").value_or("none");
        }
    }

    // The order matters. create_role needs an owner, so setup must come first, and the member
    // signs up after the server already has its owner.
    void SetUp() override {
        MembersServer::SetUp();
        owner_ = owner_of_server();
        member_ = member("member");
        // The id of an existing ordinary role, for cases that need a real role rather than 0 or
        // 999.
        role_ = std::to_string(create_role(owner_, R"({"name":"Mods","color":"#123456"})"));
    }

    Member owner_, member_;
    std::string role_;
};

const std::string kSignIn = error_json("Войдите в аккаунт.");
const std::string kNotOwner = error_json(kNotOwnerText);
const std::string kBadRole = error_json(kBadRoleText);
const std::string kNotFound = error_json(kRoleNotFoundText);
// The kParse, kData, kTooLarge, kNotJson and kBadPath texts are compared as prefixes of plain-text
// rejections. The k constants above them are whole JSON bodies.
const std::string kParse = "Failed to parse the request body as JSON: ";
const std::string kData = "Failed to deserialize the JSON body into the target type: ";
const std::string kTooLarge = "Failed to buffer the request body: length limit exceeded";
const std::string kNotJson = "Expected request with `Content-Type: application/json`";
const std::string kBadPath = "Invalid URL: Cannot parse `abc` to a `i64`";

// Without a session even a malformed body gets 401. A member's body is then read: parse error 400,
// missing or unknown field 422, wrong type 415, and over 30000 bytes 413. A readable body from a
// member gets 403 whatever its name or id. Only the owner's content is validated (400), and that
// comes before the id lookup (404).
TEST_F(MembersCheckOrder, SaveRole) {
    const std::string ok = R"({"name":"New","color":"#000000"})";
    run({
        {"no session, valid body", Who::nobody, "POST", "/api/roles", ok, 401, kSignIn},
        {"no session, malformed body", Who::nobody, "POST", "/api/roles", "{", 401, kSignIn},
        {"member, malformed body", Who::member, "POST", "/api/roles", "{", 400, kParse + "EOF while parsing", true},
        {"member, missing colour", Who::member, "POST", "/api/roles", R"({"name":"x"})", 422,
         kData + "missing field `color`", true},
        {"member, unknown style", Who::member, "POST", "/api/roles",
         R"({"name":"x","color":"#000000","config":{"style":"Gradient"}})", 422,
         kData + "config.style: unknown variant `Gradient`, expected one of `solid`, `gradient`, `holographic`", true},
        {"member, wrong content type", Who::member, "POST", "/api/roles", ok, 415, kNotJson, true, "text/plain"},
        {"member, one byte over the limit", Who::member, "POST", "/api/roles", padded(ok, 30001), 413, kTooLarge,
         true},
        {"member, exactly the limit", Who::member, "POST", "/api/roles", padded(ok, 30000), 403, kNotOwner},
        {"member, invalid name", Who::member, "POST", "/api/roles", R"({"name":" ","color":"#000000"})", 403,
         kNotOwner},
        {"member, update of a missing role", Who::member, "POST", "/api/roles",
         R"({"id":999,"name":"x","color":"#000000"})", 403, kNotOwner},
        {"owner, blank name", Who::owner, "POST", "/api/roles", R"({"name":" ","color":"#000000"})", 400, kBadRole},
        {"owner, name of 41 characters", Who::owner, "POST", "/api/roles",
         R"({"name":")" + std::string(41, 'x') + R"(","color":"#000000"})", 400, kBadRole},
        {"owner, bad colour", Who::owner, "POST", "/api/roles", R"({"name":"x","color":"#00000g"})", 400, kBadRole},
        {"owner, bad secondary", Who::owner, "POST", "/api/roles",
         R"({"name":"x","color":"#000000","config":{"secondary":"blue"}})", 400, kBadRole},
        {"owner, icon too large", Who::owner, "POST", "/api/roles",
         R"({"name":"x","color":"#000000","config":{"icon":")" + png_data_url(128, 128) + "\"}}", 400, kBadRole},
        {"owner, bad content before a missing id", Who::owner, "POST", "/api/roles",
         R"({"id":999,"name":"","color":"#000000"})", 400, kBadRole},
        {"owner, update of a missing role", Who::owner, "POST", "/api/roles",
         R"({"id":999,"name":"x","color":"#000000"})", 404, kNotFound},
    });
}

// The path is parsed after the session but before the owner check, so a member sending abc gets
// 400, not 403. For the owner, the built-in role 0 and the negative id -1 both answer like the
// missing id 999.
TEST_F(MembersCheckOrder, DeleteRole) {
    run({
        {"no session, bad path", Who::nobody, "DELETE", "/api/roles/abc", std::nullopt, 401, kSignIn},
        {"member, bad path", Who::member, "DELETE", "/api/roles/abc", std::nullopt, 400, kBadPath, true},
        {"member, built-in role", Who::member, "DELETE", "/api/roles/0", std::nullopt, 403, kNotOwner},
        {"member, existing role", Who::member, "DELETE", "/api/roles/" + role_, std::nullopt, 403, kNotOwner},
        {"owner, bad path", Who::owner, "DELETE", "/api/roles/abc", std::nullopt, 400, kBadPath, true},
        {"owner, built-in role", Who::owner, "DELETE", "/api/roles/0", std::nullopt, 404, kNotFound},
        {"owner, missing role", Who::owner, "DELETE", "/api/roles/999", std::nullopt, 404, kNotFound},
        {"owner, negative id", Who::owner, "DELETE", "/api/roles/-1", std::nullopt, 404, kNotFound},
    });
}

// For the owner, a missing source gets 409 with the same refusal text that the role limit
// produces, not 404.
TEST_F(MembersCheckOrder, DuplicateRole) {
    const std::string refused = error_json("Роль недоступна или достигнут лимит ролей.");
    run({
        {"no session, bad path", Who::nobody, "POST", "/api/roles/abc/duplicate", std::nullopt, 401, kSignIn},
        {"member, bad path", Who::member, "POST", "/api/roles/abc/duplicate", std::nullopt, 400, kBadPath, true},
        {"member, missing role", Who::member, "POST", "/api/roles/999/duplicate", std::nullopt, 403, kNotOwner},
        {"owner, missing role", Who::owner, "POST", "/api/roles/999/duplicate", std::nullopt, 409, refused},
    });
}

// The path is parsed before the body, so abc with a malformed body reports the path. The body
// limit here is 1024 bytes. The owner gets 400 for target 0 or for target equal to source, and 404
// when either the target or the source does not exist.
TEST_F(MembersCheckOrder, CopyRoleSettings) {
    const std::string other = error_json("Выбери другую обычную роль.");
    // Builds {"target":<role_>}. It is padded to hit the limit, and it makes the source equal the
    // target when used with role_ in the path.
    const std::string to_role = R"({"target":)" + role_ + "}";
    run({
        {"no session, bad path", Who::nobody, "POST", "/api/roles/abc/copy", "{", 401, kSignIn},
        {"member, bad path before bad body", Who::member, "POST", "/api/roles/abc/copy", "{", 400, kBadPath, true},
        {"member, target as text", Who::member, "POST", "/api/roles/0/copy", R"({"target":"3"})", 422,
         kData + "target: invalid type: string \"3\", expected i64", true},
        {"member, one byte over the limit", Who::member, "POST", "/api/roles/0/copy", padded(to_role, 1025), 413,
         kTooLarge, true},
        {"member, exactly the limit", Who::member, "POST", "/api/roles/0/copy", padded(to_role, 1024), 403,
         kNotOwner},
        {"member, target 0", Who::member, "POST", "/api/roles/" + role_ + "/copy", R"({"target":0})", 403, kNotOwner},
        {"owner, target 0", Who::owner, "POST", "/api/roles/" + role_ + "/copy", R"({"target":0})", 400, other},
        {"owner, target is the source", Who::owner, "POST", "/api/roles/" + role_ + "/copy", to_role, 400, other},
        {"owner, missing target", Who::owner, "POST", "/api/roles/0/copy", R"({"target":999})", 404, kNotFound},
        {"owner, missing source", Who::owner, "POST", "/api/roles/999/copy", to_role, 404, kNotFound},
    });
}

// The body limit here is 4096 bytes. The owner's list checks come before any lookup: 101 ids, or 0
// in the list, gives 400 even for an unknown member. After that come the unknown member (404) and
// then the unknown role (404). 100 copies of one id are accepted with 204 and an empty body.
TEST_F(MembersCheckOrder, SetMemberRoles) {
    const std::string target = "/api/members/" + std::to_string(member_.id) + "/roles";
    const std::string too_many = error_json("Слишком много ролей.");
    // Turns role_ back into a number for ids.
    std::int64_t r = std::stoll(role_);
    run({
        {"no session, bad path", Who::nobody, "PUT", "/api/members/abc/roles", "{", 401, kSignIn},
        {"member, bad path", Who::member, "PUT", "/api/members/abc/roles", "{}", 400, kBadPath, true},
        {"member, bad element", Who::member, "PUT", target, R"({"roles":[1,true]})", 422,
         kData + "roles[1]: invalid type: boolean `true`, expected i64", true},
        {"member, missing list", Who::member, "PUT", target, "{}", 422, kData + "missing field `roles`", true},
        {"member, one byte over the limit", Who::member, "PUT", target, padded(ids(1, r), 4097), 413, kTooLarge,
         true},
        {"member, 101 ids", Who::member, "PUT", target, ids(101, r), 403, kNotOwner},
        {"member, unknown member", Who::member, "PUT", "/api/members/99999/roles", ids(1, r), 403, kNotOwner},
        {"owner, 101 ids", Who::owner, "PUT", target, ids(101, r), 400, too_many},
        {"owner, the built-in role", Who::owner, "PUT", target, R"({"roles":[)" + role_ + ",0]}", 400, too_many},
        {"owner, 0 on an unknown member", Who::owner, "PUT", "/api/members/99999/roles", R"({"roles":[0]})", 400,
         too_many},
        {"owner, unknown member", Who::owner, "PUT", "/api/members/99999/roles", ids(1, r), 404,
         error_json("Участник не найден.")},
        {"owner, unknown role", Who::owner, "PUT", target, ids(1, 999), 404, kNotFound},
        {"owner, 100 ids", Who::owner, "PUT", target, ids(100, r), 204, ""},
    });
}

// Without a cookie the directory answers 401 with the sign-in JSON. With a member's session it
// answers 200 as application/json.
TEST_F(MembersCheckOrder, MemberDirectory) {
    auto r = request(port(), {.method = "GET", .target = "/api/members"});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kSignIn);
    r = directory(member_);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
}

// Before setup there is no owner, so every role and assignment change is refused.
TEST_F(MembersServer, BeforeSetupEveryRoleRouteAnswers403ToEverybody) {
    // Neither account has run setup_server, so the first account to sign up gets no owner rights.
    Member first = member("first");
    Member second = member("second");
    const std::string not_owner = error_json(kNotOwnerText);
    // The same six calls are made for each account, including calls naming the built-in role 0 and
    // an empty assignment for oneself.
    for (const Member* who : {&first, &second}) {
        const std::string self = std::to_string(who->id);
        const HttpReply replies[] = {
            save(*who, R"({"name":"x","color":"#000000"})"),
            save(*who, R"({"id":0,"name":"x","color":"#000000"})"),
            remove(*who, "0"),
            duplicate(*who, "0"),
            copy(*who, "0", R"({"target":1})"),
            assign(*who, self, R"({"roles":[]})"),
        };
        // Every call must give exactly the not-owner JSON with status 403.
        for (const auto& r : replies) {
            EXPECT_EQ(r.status, 403) << r.body;
            EXPECT_EQ(r.body, not_owner);
        }
    }
    auto d = directory(first);
    // part returns the raw value text, so an absent owner reads as the literal null.
    EXPECT_EQ(part(d.body, "owner_id"), "null");
    // The first 24 characters show the role list already starts with the seeded built-in role 0.
    EXPECT_EQ(role_list(d.body).substr(0, 24), R"([{"id":0,"name":"@everyo)");
}

}  // namespace
}  // namespace marovale::test
