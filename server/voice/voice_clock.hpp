#pragma once
// The two times voice needs: a monotonic one to judge staleness, and wall time in Unix
// milliseconds for joined_at. Behind an interface so tests can stand on an exact second.

#include <chrono>
#include <cstdint>
#include <memory>

namespace marovale {

// One reading of both clocks, taken once per change so an entry's two times agree.
struct VoiceStamp {
    std::chrono::steady_clock::time_point mono;
    std::uint64_t unix_ms = 0;
};

class VoiceClock {
public:
    virtual ~VoiceClock() = default;
    virtual VoiceStamp now() const = 0;
};

// steady_clock and system_clock; a wall clock before 1970 reads as 0 ms.
std::shared_ptr<const VoiceClock> system_voice_clock();

}  // namespace marovale
