#include "server/members/presence.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace marovale::members {

void stamp_presence(Presence& presence, std::int64_t account_id, MonoClock::time_point now) {
    std::lock_guard lock(presence.mutex);
    presence.last_seen[account_id] = now;
}

OnlineSet online_members(Presence& presence, MonoClock::time_point now) {
    constexpr auto kOffline = std::chrono::seconds(90);
    // Every request's stamp waits for this lock. Most reads only copy the kept list; a
    // rebuild (an arrival, an expiry) walks every stamp. Only a rebuild removes stamps, so
    // between two of them the count grows exactly when an id arrives.
    std::lock_guard lock(presence.mutex);
    auto& kept = presence.online;
    if (kept.built && now < kept.good_until && kept.size == presence.last_seen.size())
        return OnlineSet::from_sorted(kept.ids);

    kept.ids.clear();
    kept.ids.reserve(presence.last_seen.size());
    kept.good_until = MonoClock::time_point::max();
    for (auto it = presence.last_seen.begin(); it != presence.last_seen.end();) {
        // Whole seconds only: 89.9 s is still online, 90.0 s is not.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= kOffline) {
            it = presence.last_seen.erase(it);
        } else {
            kept.ids.push_back(it->first);
            kept.good_until = std::min(kept.good_until, it->second + kOffline);
            ++it;
        }
    }
    std::sort(kept.ids.begin(), kept.ids.end());
    kept.built = true;
    kept.size = presence.last_seen.size();
    return OnlineSet::from_sorted(kept.ids);
}

}  // namespace marovale::members
