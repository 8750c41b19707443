/*
 * Locks the VoiceState and drops one account's seat, for logout.
 */
#include "server/voice/voice_state.hpp"

#include "server/voice/voice_rules.hpp"

namespace marovale {

void remove_voice_participant(VoiceState& voice, std::int64_t account_id) {
    std::lock_guard lock(voice.mutex);
    voice::remove_voice_participant(voice.entries, account_id);
}

}  // namespace marovale
