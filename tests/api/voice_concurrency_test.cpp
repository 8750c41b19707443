#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/db/sqlite.hpp"
#include "tests/api/voice_fixture.hpp"
#include "tests/support/numbered.hpp"

namespace marovale::test {
namespace {

using VoiceConcurrency = VoiceServer;

// A seat in "room" shown by an answer whose channel list lacks it.
bool seat_without_channel(const std::string& body) {
    return body.find(R"("channel":"room")") != std::string::npos &&
           body.find(R"({"id":"room",)") == std::string::npos;
}

// Joins race with the owner deleting and re-creating their channel. The channel check and
// the seat are taken under one lock with the delete, so once a delete has answered, nobody
// sits in that channel until it exists again; and no poll, read beside the delete, lists a
// seat in a channel it does not list.
TEST_F(VoiceConcurrency, NobodySitsInAChannelOnceItsDeleteHasAnswered) {
    std::vector<VoiceMember> members;
    for (int i = 0; i < 4; ++i) members.push_back(member(numbered("m", i)));
    ASSERT_EQ(put_channel(owner, "room", R"({"name":"Room"})").status, 204);

    std::atomic<bool> stop{false};
    std::atomic<int> seated{0}, refused{0}, failures{0}, orphans{0};
    std::vector<std::thread> joiners;
    for (const auto& m : members)
        joiners.emplace_back([&, m] {
            while (!stop) {
                auto r = move(m, R"({"channel":"room"})");
                if (r.status == 200) ++seated;
                else if (r.status == 404) ++refused;
                else ++failures;
                auto s = poll(m);
                if (s.status != 200) ++failures;
                if (seat_without_channel(s.body)) ++orphans;
                if (move(m, R"({"channel":null})").status != 200) ++failures;
            }
        });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0, leftovers = 0;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(delete_channel(owner, "room").status, 204);
        auto s = poll(owner);
        ASSERT_EQ(s.status, 200);
        if (s.body.find(R"("channel":"room")") != std::string::npos) ++leftovers;
        ASSERT_EQ(put_channel(owner, "room", R"({"name":"Room"})").status, 204);
        ++rounds;
    }
    stop = true;
    for (auto& t : joiners) t.join();

    EXPECT_EQ(leftovers, 0) << "of " << rounds << " deletes";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(orphans, 0);
    EXPECT_GT(seated, 0);  // the race was run, not avoided
    EXPECT_GT(refused, 0);
    // And the server still answers after the storm.
    EXPECT_EQ(poll(owner).status, 200);
}

// The poll reads on its own connection: a commit waiting for the file (here held by another
// process) must not hold it up, and the poll still keeps the seat it finds.
TEST_F(VoiceConcurrency, PollsAnswerWhileACommitWaitsForTheFile) {
    auto m = member("m");
    ASSERT_EQ(put_channel(owner, "room", R"({"name":"Room"})").status, 204);
    ASSERT_EQ(move(m, R"({"channel":"room"})").status, 200);

    std::string error;
    auto outside = db::Connection::open(dir_.path + "/data/marovale.sqlite3", 5000, error);
    ASSERT_TRUE(outside) << error;
    ASSERT_TRUE(outside->exec_quiet("BEGIN IMMEDIATE", error)) << error;
    std::atomic<bool> posted{false};
    int post_status = 0;
    std::thread poster([&] {
        post_status = json_call(port(), "POST", "/api/messages", R"({"text":"hi","channel":"general"})",
                                owner.cookie).status;
        posted = true;
    });
    // The first poll may still overtake the post; the later ones queue behind it on one thread.
    for (int i = 0; i < 5; ++i) {
        auto s = poll(m);
        ASSERT_EQ(s.status, 200) << s.body;
        EXPECT_EQ(participants(s), seats({seat(m, "m", "room")}));
    }
    EXPECT_FALSE(posted) << "the post ended before the file was released";
    ASSERT_TRUE(outside->exec_quiet("ROLLBACK", error)) << error;
    poster.join();
    EXPECT_EQ(post_status, 201);
}

}  // namespace
}  // namespace marovale::test
