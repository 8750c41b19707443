/*
 * Drives the chat message routes over HTTP against the ChatServer fixture. Each test makes its own
 * members with member_with and a rights triple, posts with say or post, and reads back with get.
 * The tests check which refusal wins when several apply, what each right allows, and that accepted
 * text is stored and returned byte for byte. They also cover paging by the after cursor,
 * concurrent posting and survival across a restart. Several checks compare whole response bodies,
 * so a posted record and its copy in the history must be serialized identically.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/chat.hpp"
#include "tests/support/numbered.hpp"

namespace marovale::test {
namespace {

using ChatMessages = ChatServer;

TEST_F(ChatMessages, ChecksInTheirOrder) {
    // The rights triple is view, send and the right that makes @everyone mark the message, as the
    // cases in RightsOfEachMember show. The writer can read and post; the mute member can only
    // read.
    auto writer = member_with("writer", {true, true, false});
    auto mute = member_with("mute", {true, false, false});
    // Signed out: the cookie still comes, the session behind it is gone.
    auto gone = member_with("gone", {true, true, false});
    // The logout happens before any case runs, so every case that uses the gone member sends a
    // cookie whose session is already ended.
    ASSERT_EQ(json_call(port(), "POST", "/api/account/logout", "", gone.cookie).status, 204);
    // This is the only message posted to news. Its id is the cross-channel reply target below, and
    // the final count of one depends on it.
    auto first = say(writer, "first", "news");
    ASSERT_EQ(first.status, 201);
    auto news_id = std::to_string(first_id(first.body));

    struct Case {
        std::string name;
        const ChatMember* who;  // nullptr: no cookie
        std::string body;
        int status;
        // An empty answer means only the content type is checked, not the body.
        std::string answer;  // the whole JSON answer; empty: a plain-text refusal
    };
    // The cases show the order of the checks: session, then body parsing (400 malformed, 422 wrong
    // shape), channel lookup, text, send right and last the reply target. For example, the mute
    // member sends a NUL text and gets 400, not 403.
    const std::vector<Case> cases = {
        {"no session beats a malformed body", nullptr, "{\"text\":", 401, chat_error(kSignInText)},
        {"an ended session beats a malformed body", &gone, "{\"text\":", 401, chat_error(kSignInText)},
        {"an ended session beats a bad channel", &gone, R"({"text":"a","channel":"x"})", 401,
         chat_error(kSignInText)},
        {"an ended session stores nothing", &gone, R"({"text":"a"})", 401, chat_error(kSignInText)},
        {"malformed body", &writer, "{\"text\":", 400, ""},
        {"missing text", &writer, "{}", 422, ""},
        {"reply_to as a string", &writer, R"({"text":"a","reply_to":"1"})", 422, ""},
        {"bad channel beats bad text", &writer, R"({"text":"  ","channel":"General"})", 404,
         chat_error(kChannelNotFoundText)},
        {"leading blank in the channel", &writer, R"({"text":"a","channel":" news"})", 404,
         chat_error(kChannelNotFoundText)},
        {"bad text beats missing rights", &mute, R"({"text":"\u0000"})", 400, chat_error(kBadTextText)},
        {"missing rights beat a bad reply target", &mute, R"({"text":"a","reply_to":999})", 403,
         chat_error(kCannotPostText)},
        {"reply to another channel's message", &writer, R"({"text":"a","reply_to":)" + news_id + "}", 400,
         chat_error(kReplyMissingText)},
        {"reply to 0", &writer, R"({"text":"a","reply_to":0})", 400, chat_error(kReplyMissingText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null member sends an empty cookie string.
        auto r = json_call(port(), "POST", "/api/messages", c.body, c.who ? c.who->cookie : "");
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.answer.empty()) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        } else {
            EXPECT_EQ(r.body, c.answer);
            EXPECT_EQ(r.header("content-type"), "application/json");
        }
    }
    // Nothing refused was stored: news holds its one message, general none.
    EXPECT_EQ(message_ids(get(writer, "/api/messages?channel=news").body).size(), 1u);
    EXPECT_EQ(get(writer, "/api/messages").body, "[]");

    // request is used instead of json_call so that Content-Type can be text/plain. A valid JSON
    // body under that type still gets 415.
    auto wrong_type = request(port(), {.method = "POST",
                                       .target = "/api/messages",
                                       .headers = {{"Cookie", writer.cookie}, {"Content-Type", "text/plain"}},
                                       .body = R"({"text":"a"})"});
    EXPECT_EQ(wrong_type.status, 415);
}

// Extra fields are ignored. The third body is a positional array, and the check for "c" shows its
// first element is taken as the text.
TEST_F(ChatMessages, NoChannelOrANullOnePostsToGeneral) {
    auto writer = member_with("writer", {true, true, false});
    const std::string bodies[] = {
        R"({"text":"a"})",
        R"({"text":"b","channel":null,"reply_to":null,"extra":[1,{"x":2}]})",
        R"(["c",null,null])",
    };
    for (const auto& body : bodies) EXPECT_EQ(post(writer, body).status, 201) << body;
    // A null channel and a missing one both land in general: three ids there, none in news.
    auto general = get(writer, "/api/messages?channel=general").body;
    EXPECT_EQ(message_ids(general).size(), 3u);
    EXPECT_NE(general.find("\"text\":\"c\""), std::string::npos);
    EXPECT_EQ(get(writer, "/api/messages?channel=news").body, "[]");
}

// The order of the reading checks is session, then query parsing (400 in plain text), then channel
// lookup (404), then the view right (403).
TEST_F(ChatMessages, ReadingRefusalsInTheirOrder) {
    auto reader = member_with("reader", {true, false, false});
    // This member holds send and mention but not view.
    auto blind = member_with("blind", {false, true, true});
    struct Case {
        std::string name;
        const ChatMember* who;
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"no session beats a bad query", nullptr, "/api/messages?after=abc", 401, chat_error(kSignInText)},
        {"after not a number", &reader, "/api/messages?after=abc", 400,
         "Failed to deserialize query string: after: invalid digit found in string"},
        {"empty channel", &reader, "/api/messages?channel=", 404, chat_error(kChannelNotFoundText)},
        {"unknown channel beats missing rights", &blind, "/api/messages?channel=lobby", 404,
         chat_error(kChannelNotFoundText)},
        {"no view right, even on an empty channel", &blind, "/api/messages?channel=games", 403,
         chat_error(kCannotReadText)},
        {"empty channel for a reader", &reader, "/api/messages?channel=games", 200, "[]"},
        {"percent-encoded channel", &reader, "/api/messages?channel=gen%65ral&after=-5", 200, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(port(), {.method = "GET",
                                  .target = c.target,
                                  .headers = c.who ? std::vector<std::pair<std::string, std::string>>{{"Cookie",
                                                                                                       c.who->cookie}}
                                                   : std::vector<std::pair<std::string, std::string>>{}});
        EXPECT_EQ(r.status, c.status);
        // Bodies are compared exactly, including the query parser's plain-text message.
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(ChatMessages, RightsOfEachMember) {
    struct Case {
        std::string name;
        ChatRights rights;
        int post_status;
        int read_status;
        // Whether "hello @everyone" comes back with mention_everyone true.
        bool marks;
    };
    const std::vector<Case> cases = {
        {"no right", {false, false, false}, 403, 403, false},
        {"view only", {true, false, false}, 403, 200, false},
        {"send without view", {false, true, false}, 403, 403, false},
        {"view and send", {true, true, false}, 201, 200, false},
        {"all three", {true, true, true}, 201, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the case's index, 0 to 4, so each member gets a distinct
        // numbered name.
        auto m = member_with(numbered("m", &c - cases.data()), c.rights);
        auto posted = say(m, "hello @everyone");
        EXPECT_EQ(posted.status, c.post_status) << posted.body;
        if (posted.status == 201) {
            // The closing brace in the search pins mention_everyone as the record's last field.
            EXPECT_NE(posted.body.find(c.marks ? "\"mention_everyone\":true}" : "\"mention_everyone\":false}"),
                      std::string::npos)
                << posted.body;
            EXPECT_NE(posted.body.find("\"text\":\"hello @everyone\""), std::string::npos);
        }
        EXPECT_EQ(get(m, "/api/messages").status, c.read_status);
    }
    // The owner holds every right whatever the roles say.
    auto by_owner = say(owner_, "@всем");
    EXPECT_EQ(by_owner.status, 201);
    EXPECT_NE(by_owner.body.find("\"mention_everyone\":true"), std::string::npos);
}

TEST_F(ChatMessages, AnswersTheExactRecord) {
    auto writer = member_with("Писатель", {true, true, false});
    // Blanks, tab and newline at both ends are trimmed. The inner tab, newline, quotes and
    // backslash are kept and come back JSON-escaped, as the regex shows.
    auto posted = say(writer, "\t \"quote\" \\ tab\tline\nend \n", "games");
    ASSERT_EQ(posted.status, 201);
    EXPECT_EQ(posted.header("content-type"), "application/json");
    std::smatch m;
    // The regex fixes the field order: id, name, text, sent_at, reply_to, mention_everyone.
    ASSERT_TRUE(std::regex_match(posted.body, m,
                                 std::regex(R"re(\{"id":(\d+),"name":"Писатель","text":"\\"quote\\" \\\\ tab\\tline\\nend","sent_at":(\d+),"reply_to":null,"mention_everyone":false\})re")))
        << posted.body;
    auto id = std::stoll(m[1]);
    auto sent_at = std::stoll(m[2]);
    // sent_at is in whole seconds, since it must lie within 5 of time(nullptr).
    EXPECT_NEAR(static_cast<double>(sent_at), static_cast<double>(std::time(nullptr)), 5);

    auto reply = post(writer, R"({"text":"re","channel":"games","reply_to":)" + std::to_string(id) + "}");
    ASSERT_EQ(reply.status, 201);
    EXPECT_NE(reply.body.find("\"reply_to\":" + std::to_string(id) + ","), std::string::npos);

    // The same record again, byte for byte, in the history; after the previous id, only it.
    auto history = get(writer, "/api/messages?channel=games&after=" + std::to_string(id - 1));
    EXPECT_EQ(history.body, "[" + posted.body + "," + reply.body + "]");
    EXPECT_EQ(get(writer, "/api/messages?channel=games&after=" + std::to_string(id)).body, "[" + reply.body + "]");
}

TEST_F(ChatMessages, EveryAcceptedTextComesBackByteForByte) {
    auto writer = member_with("writer", {true, true, false});
    std::string long_text;
    // Two thousand copies of a two-byte character sit at the length limit: that text is accepted,
    // and one more character is refused below.
    for (int i = 0; i < 2000; ++i) long_text += "ж";
    const std::vector<std::string> accepted = {
        "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88",  // non-BMP
        "e\xCC\x81 \xC3\xA9",                  // decomposed and composed é side by side
        "\xEF\xAC\x81 \xE2\x84\xAB",           // ligature fi, ANGSTROM SIGN: no folding
        "a\tb\rc\nd",
        "inner\xC2\xA0no-break\xE3\x80\x80spaces stay",
        long_text,
    };
    for (const auto& text : accepted) {
        SCOPED_TRACE(text.substr(0, 40));
        auto r = say(writer, text);
        ASSERT_EQ(r.status, 201) << r.body;
        auto id = first_id(r.body);
        // No channel means general. The message just posted is the newest there, so after=id-1
        // returns it alone.
        auto back = get(writer, "/api/messages?after=" + std::to_string(id - 1));
        EXPECT_EQ(back.body, "[" + r.body + "]");
        EXPECT_NE(r.body.find("\"text\":" + answer_string(text) + ","), std::string::npos);
    }
    // Empty, blank-only and over-long texts are refused, and so is any control character inside
    // the text other than tab, CR and LF, which are accepted above.
    const std::vector<std::string> refused = {
        "",
        " \n\t ",
        long_text + "ж",
        "a\x1b[0mb",
        "a\x7f" "b",
        "a\xC2\x85" "b",
        "a\vb",
        "a\fb",
        std::string("a\0b", 3),
    };
    // The count before the refusals shows that none of them stored anything. It stays far below
    // one page.
    auto before = message_ids(get(writer, "/api/messages").body).size();
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        auto r = say(writer, text);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, chat_error(kBadTextText));
    }
    EXPECT_EQ(message_ids(get(writer, "/api/messages").body).size(), before);
    // Trimmed at the ends, also by white space that is a control character.
    auto trimmed = say(writer, "\xC2\x85\v  hi\f\n");
    ASSERT_EQ(trimmed.status, 201);
    EXPECT_NE(trimmed.body.find("\"text\":\"hi\""), std::string::npos);
}

TEST_F(ChatMessages, PagesOverTwoHundredFiftyMessages) {
    auto writer = member_with("writer", {true, true, false});
    std::vector<std::int64_t> general;
    for (int i = 1; i <= 250; ++i) {
        auto r = say(writer, numbered("g", i));
        ASSERT_EQ(r.status, 201);
        general.push_back(first_id(r.body));
        // A news message after every fourth general one leaves gaps in the general ids, so paging
        // must filter by channel, not count ids.
        if (i % 4 == 0) {
            ASSERT_EQ(say(writer, "n", "news").status, 201);
        }
    }
    // The bounds are 1-based and inclusive: slice(51, 150) is general[50] through general[149],
    // 100 ids.
    auto slice = [&](int from, int to) {
        return std::vector<std::int64_t>(general.begin() + from - 1, general.begin() + to);
    };
    // Without after, the newest 100 come back, messages 151 to 250, oldest first.
    EXPECT_EQ(message_ids(get(writer, "/api/messages").body), slice(151, 250));
    // After message 50, the next 100 come back, 51 to 150, not the newest 100.
    EXPECT_EQ(message_ids(get(writer, "/api/messages?channel=general&after=" + std::to_string(general[49])).body),
              slice(51, 150));
    auto newest = get(writer, "/api/messages?after=" + std::to_string(general[149]));
    EXPECT_EQ(message_ids(newest.body), slice(151, 250));
    EXPECT_NE(newest.body.find("\"text\":\"g151\""), std::string::npos);
    EXPECT_EQ(get(writer, "/api/messages?after=" + std::to_string(general.back())).body, "[]");

    // A reader that follows the cursor from 0 gets every message once, in order.
    std::vector<std::int64_t> seen;
    std::int64_t cursor = 0;
    // 250 messages take pages of 100, 100 and 50, and a fourth, empty page ends the loop. The cap
    // of 10 only stops a runaway loop.
    for (int round = 0; round < 10; ++round) {
        auto ids = message_ids(get(writer, "/api/messages?after=" + std::to_string(cursor)).body);
        if (ids.empty()) break;
        seen.insert(seen.end(), ids.begin(), ids.end());
        cursor = ids.back();
    }
    EXPECT_EQ(seen, general);
}

TEST_F(ChatMessages, ConcurrentBurstIsAcknowledgedAndReadBackInOrder) {
    constexpr int kClients = 20;
    constexpr int kEach = 10;
    std::vector<ChatMember> writers;
    for (int i = 0; i < kClients; ++i) writers.push_back(member_with(numbered("w", i), {true, true, false}));

    std::mutex mutex;
    // The map is ordered by id, so iterating it yields the expected ascending sequence.
    std::map<std::int64_t, std::string> acked;  // id to text
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c)
        threads.emplace_back([&, c] {
            for (int k = 0; k < kEach; ++k) {
                std::string text = "burst " + std::to_string(c) + "/" + std::to_string(k);
                auto r = say(writers[c], text);
                // A failure inside a thread is counted and checked after the join.
                if (r.status != 201) {
                    ++failures;
                    continue;
                }
                // The lock guards only acked; the say calls run unlocked, so posts from different
                // threads overlap.
                std::lock_guard lock(mutex);
                acked.emplace(first_id(r.body), text);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // emplace drops a repeated key, so 200 entries prove that no two acknowledgements shared an
    // id.
    ASSERT_EQ(acked.size(), static_cast<std::size_t>(kClients * kEach));  // ids unique

    std::vector<std::int64_t> read;
    std::int64_t cursor = 0;
    std::string all;
    for (int round = 0; round < 10; ++round) {
        // Starting from cursor 0 reads the oldest messages first. 200 messages take two full pages
        // and an empty one.
        auto body = get(writers[0], "/api/messages?after=" + std::to_string(cursor)).body;
        auto ids = message_ids(body);
        if (ids.empty()) break;
        all += body;
        read.insert(read.end(), ids.begin(), ids.end());
        cursor = ids.back();
    }
    std::vector<std::int64_t> want;
    for (auto& [id, text] : acked) {
        want.push_back(id);
        // Each acknowledged id must appear as a record whose name begins with w.
        EXPECT_NE(all.find("{\"id\":" + std::to_string(id) + ",\"name\":\"w"), std::string::npos);
        EXPECT_NE(all.find("\"text\":\"" + text + "\""), std::string::npos);
    }
    EXPECT_EQ(read, want);  // increasing, no gap, nothing else
}

TEST_F(ChatMessages, MessagesSurviveARestart) {
    // The third right makes @everyone mark the message, so the flag is part of what must survive.
    auto writer = member_with("writer", {true, true, true});
    ASSERT_EQ(say(writer, "before @everyone", "news").status, 201);
    ASSERT_EQ(say(writer, "second").status, 201);
    auto news = get(writer, "/api/messages?channel=news").body;
    auto general = get(writer, "/api/messages").body;

    // The writer's cookie is used right after the restart, so its session must carry over as well.
    restart({&writer});
    EXPECT_EQ(get(writer, "/api/messages?channel=news").body, news);
    EXPECT_EQ(get(writer, "/api/messages").body, general);
    auto next = say(writer, "after");
    ASSERT_EQ(next.status, 201);
    // Ids keep rising after a restart instead of starting over.
    EXPECT_GT(first_id(next.body), message_ids(general).back());
}

}  // namespace
}  // namespace marovale::test
