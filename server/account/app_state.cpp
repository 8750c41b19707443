#include "server/app_state.hpp"

#include <string>

namespace marovale {

Result<AppState> build_app_state(db::DatabaseHandle db, std::uint16_t port) {
    AppState state;
    state.presence = std::make_shared<Presence>();
    state.voice = std::make_shared<VoiceState>();
    state.login_permits = std::make_shared<LoginPermits>(2);
    state.cookie_name = std::make_shared<const std::string>("marovale_session_" + std::to_string(port));
    state.timing_hash = std::make_shared<const std::string>();
    state.db = std::move(db);
    return state;
}

}  // namespace marovale
