#pragma once
// Who sits in which voice channel. Lives only in memory; empty after every start.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/voice/voice_clock.hpp"

namespace marovale {

struct VoiceEntry {
    std::string name;     // the nickname when the member entered voice
    std::string channel;  // voice channel id
    std::int64_t id = 0;  // account id
    std::uint64_t joined_at = 0;  // Unix milliseconds
    std::chrono::steady_clock::time_point last_seen;
    friend bool operator==(const VoiceEntry&, const VoiceEntry&) = default;
};

// Ordered by account id: the snapshot lists participants in this order without sorting.
using VoiceMap = std::map<std::int64_t, VoiceEntry>;

// Taken after the Database lock or without it (the poll, on a reader), never before it.
struct VoiceState {
    std::mutex mutex;
    VoiceMap entries;
    std::shared_ptr<const VoiceClock> clock = system_voice_clock();
};

// Takes one account out of voice (logout). Locks the VoiceState itself, so the caller must
// already hold the Database lock and must not hold this one.
void remove_voice_participant(VoiceState& voice, std::int64_t account_id);

}  // namespace marovale
