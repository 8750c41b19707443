#pragma once
// Who is calling: the session cookie turned into the signed-in account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/app_state.hpp"
#include "server/http/request.hpp"

namespace marovale {

struct CurrentAccount {
    std::int64_t id = 0;
    std::string name;
};

// The signed-in account, or nothing; stamps Presence on success.
boost::asio::awaitable<Result<std::optional<CurrentAccount>>> current_account(const AppState& state,
                                                                              std::optional<std::string_view> cookie);
inline boost::asio::awaitable<Result<std::optional<CurrentAccount>>> current_account(const AppState& state,
                                                                                     const http::Request& request) {
    return current_account(state, request.header(http::bhttp::field::cookie));
}

// Marks the account online now. Called once its session step has ended: the Presence lock is
// never held with another.
void stamp_presence(const AppState& state, std::int64_t account_id);

// The same, with no account answered 401 "Войдите в аккаунт.". API routes run it first.
boost::asio::awaitable<Result<CurrentAccount>> require_account(const AppState& state, const http::Request& request);

// The caller check of the routes that need the caller, run from the head before the body is
// read: require_account's refusal as the answer, or nothing with a live session.
boost::asio::awaitable<std::optional<Response>> refuse_without_session(const AppState& state,
                                                                       std::optional<std::string_view> cookie);

}  // namespace marovale
