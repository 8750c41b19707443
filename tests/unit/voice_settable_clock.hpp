#pragma once
// A voice clock that stands still until told to move, so staleness can be judged to the second.

#include <chrono>

#include "server/voice/voice_clock.hpp"

namespace marovale::test {

class SettableVoiceClock final : public VoiceClock {
public:
    VoiceStamp now() const override { return stamp_; }
    void advance(std::chrono::milliseconds by) {
        stamp_.mono += by;
        stamp_.unix_ms += static_cast<std::uint64_t>(by.count());
    }

private:
    VoiceStamp stamp_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1), 1'700'000'000'000};
};

}  // namespace marovale::test
