/*
 * Drives the voice channel routes of a running server through the VoiceServer fixture, which
 * starts with the channels afk, lobby and team. Each test sends PUT or DELETE to
 * /api/voice/channels/<id>, then reads the result back from a poll and cuts the channel list out
 * with channels_of. The tests cover the id and name rules, who may change channels, what a delete
 * does to seated members and across a restart, and which refusals come before the body is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/api/voice_fixture.hpp"

namespace marovale::test {
namespace {

using VoiceChannels = VoiceServer;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string channels_of(const HttpReply& snapshot) {
    auto end = snapshot.body.find(",\"participants\":");
    // The snapshot starts with {"channels": (12 characters), so the array runs from offset 12 up
    // to the participants key. When that key is absent the whole body is returned, so the
    // comparison fails and shows the full answer.
    return end == std::string::npos ? snapshot.body : snapshot.body.substr(12, end - 12);
}

// The cases show that ids of up to 64 letters, digits and hyphens pass and are case-sensitive.
// Names are trimmed before a check that refuses blank names and more than 100 copies of ж.
TEST_F(VoiceChannels, OwnerPutsChannelsUnderTheIdAndNameRules) {
    const std::string bad = error_of("Некорректное название голосового канала.");
    struct Case {
        std::string id;  // as sent in the path
        std::string name;
        int status;
    } cases[] = {
        {"item-1a2b3c4d-0000ffff", "  Новый канал \\t", 204},
        {std::string(64, 'a'), "sixty-four", 204},
        {std::string(65, 'a'), "sixty-five", 400},
        {"a_b", "underscore", 400},
        {"a%20b", "space", 400},
        {"%D0%BB", "cyrillic", 400},
        {"Team", "upper", 204},  // another channel than "team"
        {"blank", "   ", 400},
        {"empty", "", 400},
        {"long", repeat("ж", 100), 204},
        {"longer", repeat("ж", 101), 400},
        {"ctl", "a\\u0001b", 204},  // voice names refuse no characters
    };
    for (const auto& c : cases) {
        auto r = put_channel(owner, c.id, R"({"name":")" + c.name + "\"}");
        EXPECT_EQ(r.status, c.status) << c.id;
        // A successful PUT answers 204 with an empty body, and every refusal here carries the same
        // JSON error.
        EXPECT_EQ(r.body, c.status == 400 ? bad : "") << c.id;
    }
    // The list is ordered by id byte by byte, so "Team" comes first and the 64-a id comes before
    // "afk". The first name shows its spaces and tab trimmed, and the control character comes back
    // escaped.
    EXPECT_EQ(channels_of(poll(owner)),
              R"([{"id":"Team","name":"upper"},{"id":")" + std::string(64, 'a') + R"(","name":"sixty-four"},)"
              R"({"id":"afk","name":"AFK"},{"id":"ctl","name":"a\u0001b"},)"
              R"({"id":"item-1a2b3c4d-0000ffff","name":"Новый канал"},{"id":"lobby","name":"Лобби"},)"
              R"({"id":"long","name":")" + repeat("ж", 100) + R"("},{"id":"team","name":"Тактическая"}])");
}

TEST_F(VoiceChannels, RenameKeepsMembersAndOnlyTheOwnerMayChange) {
    VoiceMember ann = member("ann");
    ASSERT_EQ(move(ann, R"({"channel":"lobby"})").status, 200);
    const std::string forbidden = error_of("Настраивать голосовые каналы может владелец сервера.");
    EXPECT_EQ(put_channel(ann, "lobby", R"({"name":"Mine"})").body, forbidden);
    EXPECT_EQ(delete_channel(ann, "lobby").body, forbidden);
    // A non-owner gets 403 even for an id that fails the id rule, because delete checks no id.
    EXPECT_EQ(delete_channel(ann, "no_such").status, 403);
    // Content is judged before the owner: an invalid name is a 400 for anybody.
    EXPECT_EQ(put_channel(ann, "lobby", R"({"name":" "})").status, 400);

    EXPECT_EQ(put_channel(owner, "lobby", R"({"name":"Главная"})").status, 204);
    EXPECT_EQ(put_channel(owner, "lobby", R"({"name":"Главная"})").status, 204);
    auto s = poll(ann);
    EXPECT_NE(s.body.find(R"({"id":"lobby","name":"Главная"})"), std::string::npos);
    EXPECT_EQ(participants(s), seats({seat(ann, "ann", "lobby")}));
}

TEST_F(VoiceChannels, DeleteTakesMembersOutAndStaysDeletedAcrossARestart) {
    VoiceMember ann = member("ann"), bob = member("bob");
    ASSERT_EQ(move(ann, R"({"channel":"lobby"})").status, 200);
    ASSERT_EQ(move(bob, R"({"channel":"team"})").status, 200);
    // Deleting lobby also removes ann's seat, while bob stays in team.
    EXPECT_EQ(delete_channel(owner, "lobby").status, 204);
    EXPECT_EQ(delete_channel(owner, "lobby").status, 204);   // already gone
    EXPECT_EQ(delete_channel(owner, "not_valid!").status, 204);  // no id rule on delete
    auto s = poll(owner);
    EXPECT_EQ(channels_of(s), R"([{"id":"afk","name":"AFK"},{"id":"team","name":"Тактическая"}])");
    EXPECT_EQ(participants(s), seats({seat(bob, "bob", "team")}));
    EXPECT_EQ(move(ann, R"({"channel":"lobby"})").status, 404);

    // start() replaces the server on the same data directory, so the owner logs in again for a new
    // cookie.
    start();
    VoiceMember again{owner.id, login_account(port(), "owner")};
    EXPECT_EQ(channels_of(poll(again)), R"([{"id":"afk","name":"AFK"},{"id":"team","name":"Тактическая"}])");
}

TEST_F(VoiceChannels, SessionFirstThenTheHttpLayersRefusals) {
    // The body "{" is not valid JSON, yet the answer is the JSON sign-in error, so the session is
    // checked before parsing.
    auto anonymous = json_call(port(), "PUT", "/api/voice/channels/x", "{");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, error_of("Войдите в аккаунт."));
    EXPECT_EQ(request(port(), {.method = "DELETE", .target = "/api/voice/channels/x"}).status, 401);
    // A body without a name gets a plain-text 4xx rather than the JSON name error.
    auto missing = put_channel(owner, "x", "{}");
    EXPECT_EQ(missing.status / 100, 4);
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    auto big = put_channel(owner, "x", R"({"name":")" + std::string(2100, 'x') + "\"}");
    EXPECT_EQ(big.status, 413);
}

// No setup has run here, so there is no owner and even the first account is refused.
TEST(VoiceChannelsBeforeSetup, NobodyMayChangeChannels) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    std::string cookie = register_account(server.port(), "first");
    EXPECT_EQ(json_call(server.port(), "PUT", "/api/voice/channels/new", R"({"name":"New"})", cookie).status, 403);
    auto del = request(server.port(),
                       {.method = "DELETE", .target = "/api/voice/channels/lobby", .headers = {{"Cookie", cookie}}});
    EXPECT_EQ(del.status, 403);
}

}  // namespace
}  // namespace marovale::test
