#pragma once
// The server's one profile (name, icon, owner) and POST /api/server/setup, which creates it once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/app_state.hpp"
#include "server/db/sqlite.hpp"
#include "server/http/request.hpp"

namespace marovale {

inline constexpr ApiError kBadServerName{400, "Введите название длиной от 1 до 48 символов."};
inline constexpr ApiError kBadServerIcon{400, "Не удалось сохранить иконку. Выберите другое изображение."};

struct ServerProfileRow {
    std::string name;
    std::optional<std::string> icon;  // a PNG data URL as received at setup
};

// Database step: the profile, or nothing while the server is not set up.
Result<std::optional<ServerProfileRow>> read_server_profile(db::Connection& conn);

// Database step: inserts the profile unless one exists; answers the rows inserted (1 or 0).
Result<int> insert_server_profile(db::Connection& conn, std::string_view name, std::optional<std::string_view> icon,
                                  std::int64_t owner_id);

// The trimmed server name, or the 400 to answer.
Result<std::string> checked_server_name(std::string_view name);

namespace http {
// 201 when this call made the profile (its caller is the owner), 204 when one existed.
boost::asio::awaitable<Response> setup_server(const AppState& state, Request& request);
}  // namespace http

}  // namespace marovale
