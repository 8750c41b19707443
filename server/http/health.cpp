/*
 * Answers the health check with a fixed JSON body and status 200.
 */
#include "server/http/health.hpp"

namespace marovale::http {

boost::asio::awaitable<Response> health(const AppState&, Request&) {
    co_return json_response(200, R"({"app":"marovale","status":"ok"})");
}

}  // namespace marovale::http
