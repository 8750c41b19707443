/*
 * Erases the account's voice entry under the VoiceState mutex; an absent id changes nothing.
 */
#include "server/account/voice_exit.hpp"

#include <mutex>

namespace marovale {

void leave_voice_on_logout(VoiceState& voice, std::int64_t account_id) {
    std::lock_guard lock(voice.mutex);
    voice.entries.erase(account_id);
}

}  // namespace marovale
