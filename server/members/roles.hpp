#pragma once
// Role management: the owner check, and creating, updating, deleting, duplicating and
// copying roles. Each route checks the owner in a step of its own before it looks at the
// content, so a non-owner learns nothing about what would have been refused.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/account/session.hpp"
#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/http/request.hpp"
#include "server/records/response_records.hpp"

namespace marovale::members {

inline constexpr ApiError kNotOwner{403, "Управлять ролями может владелец сервера."};
inline constexpr ApiError kBadRole{400, "Введите название роли и выберите цвет."};
inline constexpr ApiError kRoleLimit{409, "Достигнут лимит ролей."};
inline constexpr ApiError kRoleNotFound{404, "Роль не найдена."};
inline constexpr ApiError kDuplicateRefused{409, "Роль недоступна или достигнут лимит ролей."};
inline constexpr ApiError kPickOtherRole{400, "Выбери другую обычную роль."};

inline constexpr std::int64_t kMaxRoles = 100;  // ordinary roles; @everyone is not counted

// Passes only when the caller is the owner; before setup nobody is.
boost::asio::awaitable<Status> require_owner(const AppState& state, const CurrentAccount& caller);
Result<std::optional<std::int64_t>> owner_check_step(db::Connection& conn);

// True when the settings must be refused: a bad secondary colour or an icon that is not a
// 64 by 64 PNG data URL within 24000 characters. No settings pass.
bool validate_role_config(const std::optional<records::RoleConfig>& config);

// Reads a row selected as "id,name,color,config".
Result<records::Role> role_from_row(const db::Statement& row);

// No role: no such id (update) or the cap is reached (create).
Result<std::optional<records::Role>> save_role_row(db::Connection& conn, std::optional<std::int64_t> id,
                                                   const std::string& name, const std::string& color,
                                                   const std::optional<records::RoleConfig>& config);
Result<int> delete_role_row(db::Connection& conn, std::int64_t id);
// No role: no such source, or the cap is reached.
Result<std::optional<records::Role>> duplicate_role_row(db::Connection& conn, std::int64_t id);
Result<int> copy_role_settings_row(db::Connection& conn, std::int64_t source, std::int64_t target);

// POST /api/roles, DELETE /api/roles/{id}, POST /api/roles/{id}/duplicate, POST /api/roles/{id}/copy
boost::asio::awaitable<Response> save_role(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> delete_role(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> duplicate_role(const AppState& state, http::Request& request);
boost::asio::awaitable<Response> copy_role_settings(const AppState& state, http::Request& request);

}  // namespace marovale::members
