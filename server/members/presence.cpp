#include "server/members/presence.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace marovale::members {

OnlineSet online_members(Presence& presence, MonoClock::time_point now) {
    constexpr auto kOffline = std::chrono::seconds(90);
    // Every request's stamp waits for this lock: under it only the pruning and one flat copy,
    // the sorting comes after.
    std::vector<std::int64_t> ids;
    {
        std::lock_guard lock(presence.mutex);
        ids.reserve(presence.last_seen.size());
        for (auto it = presence.last_seen.begin(); it != presence.last_seen.end();) {
            // Whole seconds only: 89.9 s is still online, 90.0 s is not.
            if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= kOffline) {
                it = presence.last_seen.erase(it);
            } else {
                ids.push_back(it->first);
                ++it;
            }
        }
    }
    return OnlineSet(std::move(ids));
}

}  // namespace marovale::members
