/*
 * Checks how voice seats are taken, moved and lost through POST and GET /api/voice. Each answer is
 * a full snapshot of channels, participants and the caller's can_move flag. Moving oneself sends
 * only a channel; moving another member sends member_id, the channel they are believed to be in as
 * from, and a target or null. Rights are changed by writing role rows straight into the database
 * with sql(), and the tests show when a poll or a move picks up the change. Refusals answer a JSON
 * error and leave seats as they were.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/api/voice_fixture.hpp"

namespace marovale::test {
namespace {

// The seeded channels sorted by id, which open every snapshot; tests append the rest of the
// expected body.
constexpr const char* kChannels =
    R"({"channels":[{"id":"afk","name":"AFK"},{"id":"lobby","name":"Лобби"},{"id":"team","name":"Тактическая"}],)";

// @everyone's seeded settings with connect_voice switched off.
constexpr const char* kEveryoneWithoutVoice =
    R"(UPDATE server_roles SET config='{"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":false,)"
    R"("rights":{"view_channels":true,"send_messages":true,"mention_everyone":true,"connect_voice":false,)"
    R"("stream":true,"move_members":false}}' WHERE id=0)";

// Returns the first joined_at number in the body, or 0 when there is none.
std::uint64_t joined_at(const HttpReply& reply) {
    std::smatch m;
    if (!std::regex_search(reply.body, m, std::regex(R"("joined_at":(\d+))"))) return 0;
    return std::stoull(m[1]);
}

using VoicePresence = VoiceServer;

TEST_F(VoicePresence, JoinMoveAndDisconnect) {
    VoiceMember ann = member("ann");
    auto empty = poll(ann);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("content-type"), "application/json");
    // A fresh server has no seats, and a plain member cannot move others.
    EXPECT_EQ(empty.body, std::string(kChannels) + R"("participants":[],"can_move":false})");

    auto joined = move(ann, R"({"channel":"lobby"})");
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(participants(joined), seats({seat(ann, "ann", "lobby")}));
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
    // joined_at is wall time in milliseconds since the epoch, checked with ten seconds of leeway.
    EXPECT_NEAR(static_cast<double>(joined_at(joined)), static_cast<double>(wall), 10000.0);

    auto again = move(ann, R"({"channel":"lobby","from":"afk"})");
    ASSERT_EQ(again.status, 200);
    // Rejoining the channel one already sits in returns the same snapshot, joined_at included. The
    // mismatching from is not checked on a move of oneself.
    EXPECT_EQ(again.body, joined.body);  // joined_at and all

    // The owner moves ann by her id, and from names the channel she is actually in.
    auto pulled = move(owner, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"lobby","channel":"team"})");
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    EXPECT_EQ(participants(pulled), seats({seat(ann, "ann", "team")}));
    EXPECT_TRUE(pulled.body.ends_with(R"("can_move":true})"));

    // A null channel takes the other member out of voice.
    auto dropped = move(owner, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"team","channel":null})");
    ASSERT_EQ(dropped.status, 200) << dropped.body;
    EXPECT_EQ(participants(dropped), "[]");
}

TEST_F(VoicePresence, RefusedMovesAnswerTheirTextsAndChangeNothing) {
    VoiceMember ann = member("ann"), bob = member("bob");
    ASSERT_EQ(move(bob, R"({"channel":"team"})").status, 200);
    const std::string bob_id = std::to_string(bob.id);
    struct Case {
        const VoiceMember* who;
        std::string body;
        int status;
        const char* text;
    } cases[] = {
        {&ann, R"({"member_id":)" + bob_id + R"(,"from":"team","channel":"lobby"})", 403,
         "Нет права перемещать участников."},
        {&ann, R"({"member_id":)" + bob_id + R"(,"from":"team"})", 403, "Нет права перемещать участников."},
        {&owner, R"({"member_id":)" + bob_id + R"(,"from":"team","channel":"nowhere"})", 404,
         "Голосовой канал не найден."},
        {&ann, R"({"channel":"Lobby"})", 404, "Голосовой канал не найден."},
        {&owner, R"({"member_id":)" + bob_id + R"(,"from":"lobby","channel":"afk"})", 409,
         "Участник уже покинул этот канал."},
        {&owner, R"({"member_id":)" + bob_id + R"(,"channel":"afk"})", 409, "Участник уже покинул этот канал."},
        {&owner, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"lobby","channel":"afk"})", 409,
         "Участник уже покинул этот канал."},
    };
    // The cases show the order of checks. A caller without the move right gets 403 even with no
    // target. An unknown or differently cased channel gets 404. A from that is missing or does not
    // match, or a member who is not seated, gets 409.
    for (const auto& c : cases) {
        auto r = move(*c.who, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, error_of(c.text)) << c.body;
    }
    // None of the refusals moved bob.
    EXPECT_EQ(participants(poll(owner)), seats({seat(bob, "bob", "team")}));
}

TEST_F(VoicePresence, SessionIsCheckedBeforeTheBodyIsRead) {
    // The body is not JSON, yet the answer is the JSON sign-in error.
    auto anonymous = json_call(port(), "POST", "/api/voice", "not json");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, error_of("Войдите в аккаунт."));
    EXPECT_EQ(request(port(), {.method = "GET", .target = "/api/voice"}).status, 401);

    // A member_id sent as a string gets a plain-text 4xx rather than a JSON error.
    auto bad = move(owner, R"({"member_id":"2"})");
    EXPECT_EQ(bad.status / 100, 4);
    EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");
    auto big = move(owner, R"({"channel":"lobby","pad":")" + std::string(2100, 'x') + R"("})");
    EXPECT_EQ(big.status, 413);
    // Neither refused call seated the owner.
    EXPECT_EQ(participants(poll(owner)), "[]");
    // The empty object is a leave of one's own.
    EXPECT_EQ(move(owner, "{}").status, 200);
}

TEST_F(VoicePresence, LogoutTakesTheMemberOutOfVoice) {
    VoiceMember ann = member("ann");
    ASSERT_EQ(move(ann, R"({"channel":"lobby"})").status, 200);
    ASSERT_EQ(move(owner, R"({"channel":"lobby"})").status, 200);
    auto out = request(port(), {.method = "POST", .target = "/api/account/logout", .headers = {{"Cookie", ann.cookie}}});
    ASSERT_EQ(out.status, 204);
    // Logout ends ann's seat and leaves the owner's in place.
    EXPECT_EQ(participants(poll(owner)), seats({seat(owner, "owner", "lobby")}));
}

TEST_F(VoicePresence, MemberWhoLosesConnectVoiceLeavesAtItsNextPoll) {
    VoiceMember ann = member("ann");
    ASSERT_EQ(move(ann, R"({"channel":"lobby"})").status, 200);
    ASSERT_EQ(move(owner, R"({"channel":"afk"})").status, 200);
    sql(kEveryoneWithoutVoice);
    // Others still see her until she polls herself.
    EXPECT_EQ(participants(poll(owner)), seats({seat(owner, "owner", "afk"), seat(ann, "ann", "lobby")}));
    // Her own poll drops her seat, while the owner keeps the seat in afk.
    EXPECT_EQ(participants(poll(ann)), seats({seat(owner, "owner", "afk")}));
    auto rejoin = move(ann, R"({"channel":"lobby"})");
    // Rejoining is refused for her missing right.
    EXPECT_EQ(rejoin.status, 403);
    EXPECT_EQ(rejoin.body, error_of("У участника нет права подключаться к голосовым каналам."));
    // Leaving needs no right.
    EXPECT_EQ(move(ann, R"({"channel":null})").status, 200);
    // The owner moves regardless of @everyone, but cannot pull in a member without the right.
    auto pull = move(owner, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"afk","channel":"afk"})");
    // The owner's pull is refused with the member's-right text, not the mover's.
    EXPECT_EQ(pull.status, 403);
    EXPECT_EQ(pull.body, error_of("У участника нет права подключаться к голосовым каналам."));
}

TEST_F(VoicePresence, MoverRoleGivesCanMoveAndMoves) {
    VoiceMember ann = member("ann"), mod = member("mod");
    // Role 5 grants only move_members, so mod's connect_voice comes from @everyone, as the end of
    // the test shows.
    sql(R"(INSERT INTO server_roles(id,name,color,config) VALUES (5,'mod','#112233','{"style":"solid",)"
        R"("secondary":"#8ab7ff","icon":null,"hoist":true,"rights":{"view_channels":false,"send_messages":false,)"
        R"("mention_everyone":false,"connect_voice":false,"stream":false,"move_members":true}}');)"
        "INSERT INTO server_member_roles(account_id,role_id) VALUES (" + std::to_string(mod.id) + ",5)");
    // can_move follows move_members: true for mod, false for ann.
    EXPECT_TRUE(poll(mod).body.ends_with(R"("can_move":true})"));
    EXPECT_TRUE(poll(ann).body.ends_with(R"("can_move":false})"));
    ASSERT_EQ(move(ann, R"({"channel":"team"})").status, 200);
    auto moved = move(mod, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"team","channel":"afk"})");
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(participants(moved), seats({seat(ann, "ann", "afk")}));
    // Without connect_voice, move_members alone is not enough.
    sql(kEveryoneWithoutVoice);
    EXPECT_TRUE(poll(mod).body.ends_with(R"("can_move":false})"));
    // Without a channel this would take ann out, yet it is still refused once mod lacks
    // connect_voice.
    auto refused = move(mod, R"({"member_id":)" + std::to_string(ann.id) + R"(,"from":"afk"})");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, error_of("Нет права перемещать участников."));
}

TEST_F(VoicePresence, RestartEmptiesVoice) {
    VoiceMember ann = member("ann");
    ASSERT_EQ(participants(move(ann, R"({"channel":"lobby"})")), seats({seat(ann, "ann", "lobby")}));
    start();
    // The cookie's name carries the port, which a restart on port 0 changes.
    VoiceMember again{ann.id, login_account(port(), "ann")};
    auto r = poll(again);
    EXPECT_EQ(r.status, 200);
    // Seats are not kept across a restart, although accounts are.
    EXPECT_EQ(participants(r), "[]");
}

}  // namespace
}  // namespace marovale::test
