#pragma once
// The state every handler receives. Built once at start-up; each field is a shared handle,
// so copying the state copies handles, never the objects behind them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/db/database.hpp"
#include "server/errors.hpp"
#include "server/voice/voice_state.hpp"

namespace marovale {

namespace members {
class DirectoryCache;
}

using MonoClock = std::chrono::steady_clock;

// Account id to the monotonic time of its latest request with a live session.
struct Presence {
    std::mutex mutex;
    std::unordered_map<std::int64_t, MonoClock::time_point> last_seen;
    // The ids online at the last build, ascending. Stamps of ids already there only move
    // times forward, so the list holds until an id arrives or the oldest stamp turns 90 s.
    struct Online {
        bool built = false;
        std::size_t size = 0;  // of last_seen, after the build's pruning
        MonoClock::time_point good_until;
        std::vector<std::int64_t> ids;
    } online;
};

// Two permits for password work; taken without waiting.
class LoginPermits {
public:
    explicit LoginPermits(int count) : free_(count) {}
    bool try_acquire() {
        int n = free_.load();
        while (n > 0)
            if (free_.compare_exchange_weak(n, n - 1)) return true;
        return false;
    }
    void release() { free_.fetch_add(1); }

private:
    std::atomic<int> free_;
};

struct AppState {
    db::DatabaseHandle db;
    std::shared_ptr<LoginPermits> login_permits;
    std::shared_ptr<const std::string> timing_hash;
    std::shared_ptr<const std::string> cookie_name;
    std::shared_ptr<Presence> presence;
    std::shared_ptr<VoiceState> voice;
    std::shared_ptr<members::DirectoryCache> directory;
};

Result<AppState> build_app_state(db::DatabaseHandle db, std::uint16_t port);
// The same with the placeholder hash already made (start-up makes it beside opening the
// database); its failure fails the build as a hash made here would.
Result<AppState> build_app_state(db::DatabaseHandle db, std::uint16_t port, Result<std::string> timing_hash);
// The placeholder hash of build_app_state, fresh salt each call.
Result<std::string> make_timing_hash();

}  // namespace marovale
