/*
 * Checks the mentions feed: which marked messages each member sees, how the after cursor is parsed
 * and echoed, and how results are paged. Each answer is a JSON object with a cursor and an items
 * array, rebuilt here by page and item so bodies compare byte for byte. Members come from
 * member_with with three flags and messages from say, both from the chat fixture. The expectations
 * treat a member with all three flags as able to mark everyone, and one with the first flag unset
 * as seeing no items.
 */
#include <gtest/gtest.h>

#include "tests/support/chat.hpp"

namespace marovale::test {
namespace {

using ChatMentions = ChatServer;

// Field order and spacing must match the server's output exactly, since whole bodies are compared.
std::string page(std::int64_t cursor, const std::string& items = "") {
    return "{\"cursor\":" + std::to_string(cursor) + ",\"items\":[" + items + "]}";
}
std::string item(std::int64_t id, const std::string& channel, const std::string& name) {
    return "{\"id\":" + std::to_string(id) + ",\"channel\":\"" + channel + "\",\"name\":\"" + name + "\"}";
}

TEST_F(ChatMentions, FeedFollowsTheCursorRules) {
    auto herald = member_with("herald", {true, true, true});
    auto reader = member_with("reader", {true, false, false});
    auto blind = member_with("blind", {false, false, false});
    auto plain = member_with("plain", {true, true, false});

    // Nothing marked yet.
    EXPECT_EQ(get(reader, "/api/mentions").body, page(0));
    EXPECT_EQ(get(reader, "/api/mentions?after=0").body, page(0));

    // Neither this message, from a member lacking the third flag, nor the next one, where the
    // mention follows other text inside a word, is marked; only the bracketed upper-case mention
    // is.
    ASSERT_EQ(say(plain, "@everyone from someone without the right").status, 201);
    ASSERT_EQ(say(herald, "mail@everyone is no mention").status, 201);
    auto marked = say(herald, "(@ВСЕМ)", "news");
    ASSERT_EQ(marked.status, 201);
    EXPECT_NE(marked.body.find("\"mention_everyone\":true"), std::string::npos);
    auto id = first_id(marked.body);

    auto for_reader = get(reader, "/api/mentions?after=0");
    EXPECT_EQ(for_reader.status, 200);
    EXPECT_EQ(for_reader.header("content-type"), "application/json");
    EXPECT_EQ(for_reader.body, page(id, item(id, "news", "herald")));
    // The cursor is the newest marked id, or the caller's after when that is larger; a member's
    // own message and a member with the first flag unset yield no items.
    EXPECT_EQ(get(herald, "/api/mentions?after=0").body, page(id));  // own message
    EXPECT_EQ(get(blind, "/api/mentions?after=0").body, page(id));   // no 403, no items
    // A request without after, or with only an unknown key such as channel, only reports the
    // cursor, while a negative after reads from the start.
    EXPECT_EQ(get(blind, "/api/mentions").body, page(id));
    EXPECT_EQ(get(reader, "/api/mentions?after=" + std::to_string(id)).body, page(id));
    EXPECT_EQ(get(reader, "/api/mentions?after=" + std::to_string(id + 40)).body, page(id + 40));
    EXPECT_EQ(get(reader, "/api/mentions?after=-3").body, page(id, item(id, "news", "herald")));
    EXPECT_EQ(get(reader, "/api/mentions?channel=news").body, page(id));  // not a key of this query
}

TEST_F(ChatMentions, RefusalsOfTheFeed) {
    auto reader = member_with("reader", {true, false, false});
    // Without a session even a malformed after gets 401, so the session is checked before the
    // query is parsed.
    EXPECT_EQ(request(port(), {.method = "GET", .target = "/api/mentions?after=x"}).status, 401);
    // after is a signed 64-bit value: 2^63 overflows into the plain-text 400, 2^63 − 1 is echoed
    // as the cursor, and a repeated key is refused.
    auto big = get(reader, "/api/mentions?after=9223372036854775808");
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.body, "Failed to deserialize query string: after: number too large to fit in target type");
    EXPECT_EQ(get(reader, "/api/mentions?after=9223372036854775807").body, page(9223372036854775807LL));
    EXPECT_EQ(get(reader, "/api/mentions?after=1&after=1").status, 400);
}

TEST_F(ChatMentions, PagesByAHundredMarkedMessages) {
    auto herald = member_with("herald", {true, true, true});
    auto reader = member_with("reader", {true, false, false});
    std::vector<std::int64_t> ids;
    // 150 marked messages alternate between two channels; a page holds at most 100 items, its
    // cursor is its last id, and the next page continues after it with the remaining 50.
    for (int i = 0; i < 150; ++i) {
        auto r = say(herald, "@everyone " + std::to_string(i), i % 2 ? "games" : "general");
        ASSERT_EQ(r.status, 201);
        ids.push_back(first_id(r.body));
    }
    auto first = get(reader, "/api/mentions?after=0").body;
    auto first_ids = message_ids(first);
    ASSERT_EQ(first_ids.size(), 100u);
    EXPECT_EQ(first_ids.back(), ids[99]);
    EXPECT_EQ(first.rfind("{\"cursor\":" + std::to_string(ids[99]) + ",", 0), 0u);
    auto second = get(reader, "/api/mentions?after=" + std::to_string(ids[99])).body;
    auto second_ids = message_ids(second);
    ASSERT_EQ(second_ids.size(), 50u);
    EXPECT_EQ(second_ids.front(), ids[100]);
    EXPECT_EQ(second.rfind("{\"cursor\":" + std::to_string(ids[149]) + ",", 0), 0u);
}

}  // namespace
}  // namespace marovale::test
