#pragma once
#include "server/http/request.hpp"

namespace marovale::http {

// GET /api/health: {"app":"marovale","status":"ok"}, always.
boost::asio::awaitable<Response> health(const AppState& state, Request& request);

}  // namespace marovale::http
