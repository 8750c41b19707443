/*
 * Supplies the one real VoiceClock: each reading pairs steady_clock with system_clock in Unix
 * milliseconds, and every caller shares one instance.
 */
#include "server/voice/voice_clock.hpp"

namespace marovale {
namespace {

class SystemVoiceClock final : public VoiceClock {
public:
    VoiceStamp now() const override {
        using namespace std::chrono;
        auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        // A wall clock before 1970 gives a negative count, clamped to 0 before the unsigned cast.
        return {steady_clock::now(), since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch)};
    }
};

}  // namespace

std::shared_ptr<const VoiceClock> system_voice_clock() {
    static const auto clock = std::make_shared<const SystemVoiceClock>();
    return clock;
}

}  // namespace marovale
