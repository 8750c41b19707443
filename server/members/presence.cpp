#include "server/members/presence.hpp"

#include <chrono>
#include <mutex>

namespace marovale::members {

OnlineSet online_members(Presence& presence, MonoClock::time_point now) {
    constexpr auto kOffline = std::chrono::seconds(90);
    OnlineSet online;
    std::lock_guard lock(presence.mutex);
    online.reserve(presence.last_seen.size());
    for (auto it = presence.last_seen.begin(); it != presence.last_seen.end();) {
        // Whole seconds only: 89.9 s is still online, 90.0 s is not.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= kOffline) {
            it = presence.last_seen.erase(it);
        } else {
            online.insert(it->first);
            ++it;
        }
    }
    return online;
}

}  // namespace marovale::members
