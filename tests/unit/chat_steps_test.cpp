/*
 * Tests insert_message, query_channel_history and query_mentions against a fresh database file in
 * a temporary directory for each test. Rights come from role config JSON. The fixture makes the
 * @everyone role (id 0) grant nothing, and grant gives one member a private role with exactly the
 * chosen rights, while the server_profile owner posts with no role at all. The tests cover the
 * stored row that comes back, a failed commit, rights checked before the reply target, mention
 * marking, byte-exact storage, history pages of 100, and mention pages of 100 marked rows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/chat/rules.hpp"
#include "server/chat/steps.hpp"
#include "server/db/database.hpp"

namespace marovale::chat {
namespace {

// Only view_channels, send_messages and mention_everyone vary; the voice rights are always false.
std::string rights_config(bool view, bool send, bool mention) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return std::string(R"({"style":"solid","secondary":"#8ab7ff","icon":null,"hoist":false,"rights":{)") +
           "\"view_channels\":" + flag(view) + ",\"send_messages\":" + flag(send) +
           ",\"mention_everyone\":" + flag(mention) +
           R"(,"connect_voice":false,"stream":false,"move_members":false}})";
}

// A fresh database with the server's schema; @everyone holds no chat right, so every
// test grants exactly what it means to.
class ChatSteps : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place and creates the directory, or returns null on
        // failure.
        char tmpl[] = "/tmp/chat-steps-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string error;
        // A real file, so each test gets its own database under the unique directory.
        conn_ = db::open_database(dir_ + "/marovale.sqlite3", error);
        ASSERT_TRUE(conn_) << error;
        // Durability is not under test here; without it the hundreds of commits stay quick.
        sql("PRAGMA synchronous=OFF");
        // Starting from a role that grants nothing means any right a member has comes from grant
        // or from ownership.
        set_everyone(false, false, false);
    }
    void TearDown() override {
        // The connection is closed before the directory holding its file is removed.
        conn_.reset();
        std::filesystem::remove_all(dir_);
    }

    void sql(const std::string& text) { ASSERT_TRUE(conn_->exec(text).ok()) << text; }

    std::int64_t account(const std::string& name) {
        // The nickname and the key are both the name, pasted into the SQL, so names must hold no
        // single quote. '!' is a placeholder hash that is never verified.
        sql("INSERT INTO accounts (nickname, key, password_hash) VALUES ('" + name + "','" + name + "','!')");
        return conn_->last_insert_rowid();
    }
    void set_everyone(bool view, bool send, bool mention) {
        sql("UPDATE server_roles SET config='" + rights_config(view, send, mention) + "' WHERE id=0");
    }
    // A role of its own for one member, granting exactly these rights.
    void grant(std::int64_t member, bool view, bool send, bool mention) {
        // The member row must be inserted straight after this one, because last_insert_rowid then
        // still holds the new role's id.
        sql("INSERT INTO server_roles (name, color, config) VALUES ('r','#ffffff','" +
            rights_config(view, send, mention) + "')");
        sql("INSERT INTO server_member_roles (account_id, role_id) VALUES (" + std::to_string(member) + "," +
            std::to_string(conn_->last_insert_rowid()) + ")");
    }
    // The default "1" counts every message.
    std::int64_t count(const std::string& where = "1") {
        auto stmt = conn_->prepare("SELECT count(*) FROM messages WHERE " + where);
        EXPECT_TRUE(stmt.ok());
        EXPECT_TRUE(stmt->step().value());
        return stmt->column_int64(0);
    }
    // Every post is stored under the display name "author", whichever account writes it. A failed
    // insert gives an empty record after the expectation has failed.
    records::MessageRecord post(std::int64_t author, std::string_view text, std::string_view channel = "general",
                                std::optional<std::int64_t> reply_to = std::nullopt) {
        auto r = insert_message(*conn_, channel, "author", text, reply_to, author);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : records::MessageRecord{};
    }

    std::string dir_;
    std::unique_ptr<db::Connection> conn_;
};

TEST_F(ChatSteps, InsertAnswersTheStoredRow) {
    auto a = account("a");
    grant(a, true, true, false);
    // sent_at must lie within five seconds of the wall clock taken just before.
    auto before = static_cast<std::int64_t>(std::time(nullptr));
    auto first = insert_message(*conn_, "news", "Алиса", "привет", std::nullopt, a);
    ASSERT_TRUE(first.ok());
    EXPECT_GT(first->id, 0);
    EXPECT_EQ(first->name, "Алиса");
    EXPECT_EQ(first->text, "привет");
    EXPECT_GE(first->sent_at, before);
    EXPECT_LE(first->sent_at, before + 5);
    EXPECT_FALSE(first->reply_to);
    EXPECT_FALSE(first->mention_everyone);

    auto reply = insert_message(*conn_, "news", "Алиса", "ответ", first->id, a);
    ASSERT_TRUE(reply.ok());
    // The reply gets a larger id and keeps first's id as reply_to.
    EXPECT_GT(reply->id, first->id);
    EXPECT_EQ(reply->reply_to, first->id);
    EXPECT_EQ(count("account_id=" + std::to_string(a) + " AND channel='news'"), 2);
}

// The row comes back before the statement's transaction commits; a commit that fails must
// not be answered as a stored message. A commit hook turns every commit into a rollback (the
// rights lookup before the insert only reads, and reads commit nothing).
TEST_F(ChatSteps, AFailedCommitIsNoStoredMessage) {
    // Giving @everyone view and send lets the account below post with no role of its own.
    set_everyone(true, true, false);
    auto a = account("a");
    auto before = count();
    sqlite3* db = conn_->raw();
    // A commit hook that returns nonzero turns every commit into a rollback.
    sqlite3_commit_hook(db, [](void*) { return 1; }, nullptr);
    auto r = insert_message(*conn_, "general", "a", "text", std::nullopt, a);
    // The hook is removed before the checks, so the count query and the retry commit normally.
    sqlite3_commit_hook(db, nullptr, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kStorageError);
    EXPECT_EQ(count(), before);
    // The same step with the hook gone stores the message.
    EXPECT_TRUE(insert_message(*conn_, "general", "a", "text", std::nullopt, a).ok());
}

TEST_F(ChatSteps, PostingNeedsBothRightsAndRightsWinOverTheReplyTarget) {
    struct Case {
        std::string name;
        bool view, send;
        std::optional<std::int64_t> reply_to;
        std::optional<ApiError> error;
    };
    // Rights are checked before the reply target: with neither right, a bad target still gives
    // kCannotPost, and only with both rights does it give kReplyTargetMissing. A refusal never
    // adds a row.
    const std::vector<Case> cases = {
        {"both rights", true, true, std::nullopt, std::nullopt},
        {"send without view", false, true, std::nullopt, kCannotPost},
        {"view without send", true, false, std::nullopt, kCannotPost},
        {"neither, with a bad reply target", false, false, 999, kCannotPost},
        {"both rights, bad reply target", true, true, 999, kReplyTargetMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case index makes each account name unique.
        auto m = account(std::string("m") + std::to_string(&c - cases.data()));
        grant(m, c.view, c.send, false);
        auto before = count();
        auto r = insert_message(*conn_, "general", "m", "text", c.reply_to, m);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_EQ(count(), before);
        } else {
            EXPECT_TRUE(r.ok());
            EXPECT_EQ(count(), before + 1);
        }
    }
}

TEST_F(ChatSteps, TheOwnerPostsWithoutAnyRole) {
    auto owner = account("owner");
    // Row 1 of server_profile names the owner; with no role and an @everyone that grants nothing,
    // the owner may still post and mention everyone.
    sql("INSERT INTO server_profile (id, name, icon, owner_id) VALUES (1, 'S', NULL, " + std::to_string(owner) + ")");
    auto r = insert_message(*conn_, "general", "owner", "@everyone", std::nullopt, owner);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->mention_everyone);
}

TEST_F(ChatSteps, RepliesOnlyToAMessageOfTheSameChannel) {
    auto a = account("a");
    grant(a, true, true, false);
    auto in_news = post(a, "n", "news");
    auto in_general = post(a, "g", "general");
    // Only a message of the same channel is a valid target. A target in news, 0, a negative id and
    // an id that does not exist all give kReplyTargetMissing.
    const std::pair<std::optional<std::int64_t>, bool> cases[] = {
        {in_general.id, true}, {in_news.id, false}, {0, false}, {-1, false}, {in_general.id + 1000, false},
    };
    for (auto [target, ok] : cases) {
        SCOPED_TRACE(*target);
        auto r = insert_message(*conn_, "general", "a", "re", target, a);
        EXPECT_EQ(r.ok(), ok);
        if (!ok) {
            EXPECT_EQ(r.error(), kReplyTargetMissing);
        }
    }
}

TEST_F(ChatSteps, MarksOnlyForAuthorsWithTheRight) {
    auto with = account("with");
    grant(with, true, true, true);
    auto without = account("without");
    grant(without, true, true, false);
    // Marking needs both the mention right and a free "@" before the word; "mail@everyone" fails
    // the second.
    EXPECT_TRUE(post(with, "hi @everyone").mention_everyone);
    EXPECT_FALSE(post(with, "mail@everyone").mention_everyone);
    auto plain = post(without, "hi @everyone");
    EXPECT_FALSE(plain.mention_everyone);
    // Without the right the text is stored unchanged, just unmarked.
    EXPECT_EQ(plain.text, "hi @everyone");
    EXPECT_EQ(count("mention_everyone=1"), 1);
}

TEST_F(ChatSteps, StoresEveryAcceptedTextByteForByte) {
    auto a = account("a");
    grant(a, true, true, false);
    // Each text must pass check_message_text unchanged, so the view that is posted covers the
    // whole string.
    const std::string texts[] = {
        "\xF0\x9F\x98\x80\xF0\x90\x8D\x88",    // non-BMP
        "e\xCC\x81",                            // decomposed é
        "\xC3\xA9",                             // composed é
        "\xEF\xAC\x81",                         // the ligature fi, no compatibility folding
        "\xEF\xBB\xBF" "bom",                  // a leading byte-order mark stays
        "\"quote\" \\ tab\there\r\nline",
        "\xE2\x80\x8B\xE2\x80\x8D",             // zero-width space and joiner
    };
    for (const auto& t : texts) {
        auto checked = check_message_text(t);
        ASSERT_TRUE(checked.ok()) << t;
        auto stored = post(a, *checked);
        EXPECT_EQ(stored.text, t);
        // Reading after stored.id - 1 returns only this message, because it is the newest in
        // general.
        auto history = query_channel_history(*conn_, a, "general", stored.id - 1);
        ASSERT_TRUE(history.ok());
        ASSERT_EQ(history->messages.size(), 1u);
        EXPECT_EQ(history->messages[0].text, t);
    }
}

TEST_F(ChatSteps, HistoryPagesOverTwoHundredFiftyMessages) {
    auto a = account("a");
    grant(a, true, true, false);
    std::vector<std::int64_t> general;
    // 84 news posts (i = 0, 3, …, 249) are interleaved, so general's ids have gaps.
    for (int i = 0; i < 250; ++i) {
        std::string text = "g";
        text += std::to_string(i + 1);
        general.push_back(post(a, text).id);
        if (i % 3 == 0) post(a, "other", "news");  // interleaved ids of another channel
    }
    auto ids = [](const History& h) {
        std::vector<std::int64_t> v;
        for (auto& m : h.messages) v.push_back(m.id);
        return v;
    };
    // slice(151, 250) takes indices 150 to 249, which is 100 ids.
    auto slice = [&](int from, int to) {  // 1-based, inclusive
        return std::vector<std::int64_t>(general.begin() + from - 1, general.begin() + to);
    };
    struct Case {
        std::string name;
        std::optional<std::int64_t> after;
        std::vector<std::int64_t> want;
    };
    // With no after, the page holds the newest 100 in ascending order. With an after, it holds the
    // next 100 above it. An after of 0 or below starts at the first message, and an after at or
    // past the newest gives an empty page.
    const std::vector<Case> cases = {
        {"newest page", std::nullopt, slice(151, 250)},
        {"after the 50th", general[49], slice(51, 150)},
        {"after 0", 0, slice(1, 100)},
        {"negative after", -5, slice(1, 100)},
        {"after the 240th", general[239], slice(241, 250)},
        {"after the newest", general.back(), {}},
        {"far beyond", general.back() + 100000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = query_channel_history(*conn_, a, "general", c.after);
        ASSERT_TRUE(h.ok());
        EXPECT_TRUE(h->may_read);
        EXPECT_EQ(ids(*h), c.want);
    }
    auto first = query_channel_history(*conn_, a, "general", general[49]);
    ASSERT_TRUE(first.ok());
    // Pages run in ascending order, so the page after the 50th starts with "g51".
    EXPECT_EQ(first->messages.front().text, "g51");
}

TEST_F(ChatSteps, ReadingNeedsTheViewRight) {
    auto blind = account("blind");
    grant(blind, false, true, true);
    auto h = query_channel_history(*conn_, blind, "games", std::nullopt);
    // Missing the view right is no error: the result is ok with may_read false.
    ASSERT_TRUE(h.ok());
    EXPECT_FALSE(h->may_read);

    auto reader = account("reader");
    grant(reader, true, false, false);
    // View alone is enough to read; an empty channel gives may_read true and no messages.
    auto empty = query_channel_history(*conn_, reader, "games", std::nullopt);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->may_read);
    EXPECT_TRUE(empty->messages.empty());
}

TEST_F(ChatSteps, MentionFeedCursorRules) {
    auto a = account("a");
    grant(a, true, true, true);
    auto b = account("b");
    grant(b, true, true, false);
    auto blind = account("blind");

    // A failed query is reported and turned into an empty page.
    auto page = [&](std::int64_t reader, std::optional<std::int64_t> after) {
        auto r = query_mentions(*conn_, reader, after);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : records::MentionPage{};
    };
    // An empty table.
    EXPECT_EQ(page(b, std::nullopt).cursor, 0);
    // With no marked rows, no after and an after of 0 both give cursor 0.
    EXPECT_EQ(page(b, 0).cursor, 0);
    EXPECT_TRUE(page(b, 0).items.empty());

    post(a, "plain");
    // a holds the mention right, so the Cyrillic form marks this message in news.
    auto marked = post(a, "@всем", "news");
    ASSERT_TRUE(marked.mention_everyone);

    auto for_b = page(b, 0);
    // The cursor lands on the last marked row, which the unmarked "plain" before it does not
    // affect.
    EXPECT_EQ(for_b.cursor, marked.id);
    ASSERT_EQ(for_b.items.size(), 1u);
    EXPECT_EQ(for_b.items[0].id, marked.id);
    EXPECT_EQ(for_b.items[0].channel, "news");
    EXPECT_EQ(for_b.items[0].name, "author");

    // a's own mention moves a's cursor but is never listed.
    auto for_a = page(a, 0);
    EXPECT_EQ(for_a.cursor, marked.id);
    EXPECT_TRUE(for_a.items.empty());

    // blind has no role and @everyone grants nothing, so the cursor moves but no items come back.
    auto for_blind = page(blind, 0);
    EXPECT_EQ(for_blind.cursor, marked.id);
    EXPECT_TRUE(for_blind.items.empty());
    EXPECT_EQ(page(blind, std::nullopt).cursor, marked.id);

    // An after past every marked row comes back unchanged; a negative one reads from the start.
    auto beyond = page(b, marked.id + 50);
    EXPECT_EQ(beyond.cursor, marked.id + 50);
    EXPECT_TRUE(beyond.items.empty());
    EXPECT_EQ(page(b, -7).cursor, marked.id);

    // A row written before authors were recorded counts as somebody else's.
    sql("INSERT INTO messages (name, text, channel, account_id, mention_everyone) VALUES ('old','x','games',NULL,1)");
    // The author-less row in games is newer than marked, so a sees it as someone else's.
    auto old = page(a, marked.id);
    ASSERT_EQ(old.items.size(), 1u);
    EXPECT_EQ(old.items[0].name, "old");
}

TEST_F(ChatSteps, MentionFeedPagesByAHundredMarkedRows) {
    auto a = account("a");
    grant(a, true, true, true);
    auto b = account("b");
    grant(b, true, false, false);
    std::vector<std::int64_t> marked;
    for (int i = 0; i < 150; ++i) {
        marked.push_back(post(a, std::string("@everyone ") + std::to_string(i)).id);
        post(a, "unmarked");
    }
    // b holds only the view right, which is enough to read mentions.
    auto first = query_mentions(*conn_, b, 0);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->items.size(), 100u);
    // The cursor is the 100th marked id, not the unmarked row written after it.
    EXPECT_EQ(first->cursor, marked[99]);
    auto second = query_mentions(*conn_, b, first->cursor);
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second->items.size(), 50u);
    // The second page resumes at the 101st marked row and ends at the last.
    EXPECT_EQ(second->items.front().id, marked[100]);
    EXPECT_EQ(second->cursor, marked[149]);
}

}  // namespace
}  // namespace marovale::chat
