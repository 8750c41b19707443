#pragma once
// Member role assignment: the owner names a member's complete new set of roles.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/http/request.hpp"

namespace marovale::members {

inline constexpr ApiError kTooManyRoles{400, "Слишком много ролей."};
inline constexpr ApiError kMemberNotFound{404, "Участник не найден."};

inline constexpr std::size_t kMaxAssignedIds = 100;

// Replaces the member's roles with the distinct ids of the list in one transaction;
// on any failure the member keeps exactly the roles it had.
Status replace_member_roles(db::Connection& conn, std::int64_t member_id, const std::vector<std::int64_t>& roles);

// PUT /api/members/{id}/roles
boost::asio::awaitable<Response> set_member_roles(const AppState& state, http::Request& request);

}  // namespace marovale::members
