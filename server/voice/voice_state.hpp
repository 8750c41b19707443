#pragma once
// Who sits in which voice channel. Lives only in memory; empty after every start.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace marovale {

struct VoiceEntry {
    std::string name;     // the nickname when the member entered voice
    std::string channel;  // voice channel id
    std::int64_t id = 0;  // account id
    std::uint64_t joined_at = 0;  // Unix milliseconds
    std::chrono::steady_clock::time_point last_seen;
};

// Always locked after the Database lock, never before it.
struct VoiceState {
    std::mutex mutex;
    std::map<std::int64_t, VoiceEntry> entries;
};

}  // namespace marovale
