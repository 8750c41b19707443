#include "server/app_state.hpp"

#include <string>

#include "server/account/password.hpp"
#include "server/members/directory.hpp"

namespace marovale {
namespace {

// Only spends the time of a real verification for unknown names; it never signs anyone in,
// since login refuses an unknown name whatever the verification answers.
constexpr std::string_view kPlaceholderPassword = "marovale-timing-placeholder";

}  // namespace

Result<std::string> make_timing_hash() {
    // A fresh salt at every start, the same parameters as every account hash.
    return hash_password(kPlaceholderPassword);
}

Result<AppState> build_app_state(db::DatabaseHandle db, std::uint16_t port) {
    return build_app_state(std::move(db), port, make_timing_hash());
}

Result<AppState> build_app_state(db::DatabaseHandle db, std::uint16_t port, Result<std::string> timing) {
    AppState state;
    state.presence = std::make_shared<Presence>();
    state.voice = std::make_shared<VoiceState>();
    state.directory = std::make_shared<members::DirectoryCache>();
    state.login_permits = std::make_shared<LoginPermits>(2);
    state.cookie_name = std::make_shared<const std::string>("marovale_session_" + std::to_string(port));
    if (!timing) return timing.error();
    state.timing_hash = std::make_shared<const std::string>(std::move(timing.value()));
    state.db = std::move(db);
    return state;
}

}  // namespace marovale
