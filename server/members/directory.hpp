#pragma once
// The member directory: every account with its online state and roles, every role, the
// owner and the caller's own rights, read from one consistent state of the database.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "server/db/sqlite.hpp"
#include "server/errors.hpp"
#include "server/http/request.hpp"
#include "server/members/presence.hpp"
#include "server/records/response_records.hpp"

namespace marovale::members {

Result<records::MemberDirectory> load_member_directory(db::Connection& conn, std::int64_t caller_id,
                                                       const OnlineSet& online);

// GET /api/members
boost::asio::awaitable<Response> member_directory(const AppState& state, http::Request& request);

}  // namespace marovale::members
