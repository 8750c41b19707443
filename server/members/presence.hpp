#pragma once
// Who counts as online: the session check stamps Presence, the directory read prunes it.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "server/app_state.hpp"

namespace marovale::members {

// The ids online at one instant, sorted flat: built once per directory read from thousands of
// stamps and asked once per member, so no node per id.
class OnlineSet {
public:
    OnlineSet() = default;
    OnlineSet(std::initializer_list<std::int64_t> ids) : ids_(ids) { settle(); }
    // From ids already ascending and unique.
    static OnlineSet from_sorted(std::vector<std::int64_t> ids) {
        OnlineSet set;
        set.ids_ = std::move(ids);
        return set;
    }

    void insert(std::int64_t id) {
        auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (at == ids_.end() || *at != id) ids_.insert(at, id);
    }
    std::size_t count(std::int64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id) ? 1 : 0; }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    const std::vector<std::int64_t>& ids() const { return ids_; }  // ascending

private:
    void settle() {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }
    std::vector<std::int64_t> ids_;
};

// The account was seen at now. Takes the Presence lock.
void stamp_presence(Presence& presence, std::int64_t account_id, MonoClock::time_point now);

// Removes every stamp 90 or more whole seconds old and answers the ids still online.
// Takes the Presence lock briefly; call it while holding no other lock. Between arrivals and
// expiries it answers the list it built last.
OnlineSet online_members(Presence& presence, MonoClock::time_point now);
inline OnlineSet online_members(Presence& presence) { return online_members(presence, MonoClock::now()); }

}  // namespace marovale::members
