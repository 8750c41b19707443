/*
 * Declares the account routes, their error answers and the two account database steps, each taking
 * a Connection to run inside a database task.
 */
#pragma once
// POST /api/account/register, /api/account/login and /api/account/logout, with their steps.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/account/session.hpp"
#include "server/db/sqlite.hpp"
#include "server/http/request.hpp"

namespace marovale {

inline constexpr ApiError kNameTaken{409, "Этот ник уже занят."};
// Login gives this one text for an over-long input, an unknown name and a wrong password alike.
inline constexpr ApiError kBadCredentials{401, "Неверный ник или пароль."};
// Answered when both login permits are taken.
inline constexpr ApiError kPasswordBusy{429, "Повторите попытку через несколько секунд."};

struct StoredAccount {
    CurrentAccount account;
    std::string password_hash;
};

// The new account, or nothing when the key is taken.
Result<std::optional<CurrentAccount>> insert_account(db::Connection& conn, std::string_view nickname,
                                                     std::string_view key, std::string_view password_hash);

Result<std::optional<StoredAccount>> find_account_by_key(db::Connection& conn, std::string_view key);

namespace http {
boost::asio::awaitable<Response> register_account(const AppState& state, Request& request);
boost::asio::awaitable<Response> login(const AppState& state, Request& request);
boost::asio::awaitable<Response> logout(const AppState& state, Request& request);
}  // namespace http

}  // namespace marovale
