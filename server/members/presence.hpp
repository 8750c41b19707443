#pragma once
// Who counts as online: the session check stamps Presence, the directory read prunes it.

#include <cstdint>
#include <unordered_set>

#include "server/app_state.hpp"

namespace marovale::members {

using OnlineSet = std::unordered_set<std::int64_t>;

// Removes every stamp 90 or more whole seconds old and answers the ids still online.
// Takes the Presence lock briefly; call it while holding no other lock.
OnlineSet online_members(Presence& presence, MonoClock::time_point now);
inline OnlineSet online_members(Presence& presence) { return online_members(presence, MonoClock::now()); }

}  // namespace marovale::members
