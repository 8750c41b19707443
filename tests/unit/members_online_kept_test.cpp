// The online list is kept between directory reads. Each row stamps or reads at an instant and
// must answer exactly what a walk over every stamp at that instant would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "server/members/presence.hpp"

namespace marovale::members {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::int64_t> walked(const Presence& presence, MonoClock::time_point now) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, at] : presence.last_seen)
        if (std::chrono::duration_cast<seconds>(now - at) < seconds(90)) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(KeptOnlineList, ArrivalsRestampsAndExpiriesShowAtTheNextRead) {
    Presence presence;
    const auto t0 = MonoClock::now();
    stamp_presence(presence, 1, t0);
    stamp_presence(presence, 2, t0 - seconds(30));
    stamp_presence(presence, 3, t0 - seconds(60));

    struct Row {
        const char* what;
        std::int64_t stamp;  // stamped at the read's instant before the read, or 0
        MonoClock::duration at;
        std::vector<std::int64_t> online;
    };
    const Row rows[] = {
        {"first build", 0, seconds(1), {1, 2, 3}},
        {"kept", 0, seconds(29), {1, 2, 3}},
        {"the oldest stamp turns 90 s", 0, seconds(30), {1, 2}},
        {"an arrival", 4, seconds(31), {1, 2, 4}},
        {"a restamp keeps its id past its first 90 s", 2, seconds(59), {1, 2, 4}},
        {"the next oldest turns 90 s", 0, seconds(90), {2, 4}},
        {"a pruned id comes back", 1, seconds(91), {1, 2, 4}},
        {"the arrival ages out", 0, seconds(121), {1, 2}},
        {"everything ages out", 0, seconds(181), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto now = t0 + r.at;
        if (r.stamp) stamp_presence(presence, r.stamp, now);
        EXPECT_EQ(walked(presence, now), r.online);
        EXPECT_EQ(online_members(presence, now).ids(), r.online);
    }
}

}  // namespace
}  // namespace marovale::members
