// Every route of the server, one line each: path, method, handler, body limit of the path.

#include "server/http/health.hpp"
#include "server/http/routes.hpp"

namespace marovale::http {
namespace {

using bhttp::verb;
constexpr std::optional<std::size_t> none = std::nullopt;

const Route kRoutes[] = {
    {"/api/health", verb::get, health, none},
};

}  // namespace

std::span<const Route> route_table() { return kRoutes; }

}  // namespace marovale::http
