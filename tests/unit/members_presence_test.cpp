/*
 * Checks that online_members counts an id as online only while its last stamp is younger than 90
 * seconds. It also checks that the same call removes older stamps from presence.last_seen, so the
 * map shrinks only when it is read.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "server/members/presence.hpp"

namespace marovale::members {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 89.999 seconds still counts and exactly 90 does not, so the test pins the boundary at whole
// seconds.
TEST(OnlineMembers, KeepsStampsUnderNinetyWholeSecondsAndDropsTheRest) {
    Presence presence;
    const auto now = MonoClock::now();
    struct Case {
        std::int64_t id;
        MonoClock::duration age;
        bool online;
    };
    const Case cases[] = {
        {1, seconds(0), true},
        {2, seconds(89), true},
        {3, seconds(89) + milliseconds(999), true},
        {4, seconds(90), false},
        {5, seconds(3600), false},
    };
    for (const auto& c : cases) presence.last_seen[c.id] = now - c.age;
    auto online = online_members(presence, now);
    for (const auto& c : cases) {
        EXPECT_EQ(online.count(c.id) == 1, c.online) << c.id;
        // Ids that are no longer online must also be gone from last_seen, not just missing from
        // the answer.
        EXPECT_EQ(presence.last_seen.count(c.id) == 1, c.online) << "pruned " << c.id;
    }
    EXPECT_EQ(online.size(), 3u);
}

// A read at 89 seconds keeps the entry in the map. Only the read at 90 seconds both reports nobody
// online and empties the map.
TEST(OnlineMembers, AnEntryAgesOutOnlyWhenTheDirectoryIsRead) {
    Presence presence;
    const auto start = MonoClock::now();
    presence.last_seen[7] = start;
    EXPECT_EQ(online_members(presence, start + seconds(89)).count(7), 1u);
    EXPECT_EQ(presence.last_seen.size(), 1u);
    EXPECT_TRUE(online_members(presence, start + seconds(90)).empty());
    EXPECT_TRUE(presence.last_seen.empty());
}

}  // namespace
}  // namespace marovale::members
