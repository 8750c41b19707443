#pragma once
// Logout takes the account out of voice. Stands in for the voice feature's own removal;
// the caller holds the Database lock.

#include <cstdint>

#include "server/voice/voice_state.hpp"

namespace marovale {

void leave_voice_on_logout(VoiceState& voice, std::int64_t account_id);

}  // namespace marovale
