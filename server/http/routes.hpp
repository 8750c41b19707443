#pragma once
// The route table: every path of the server with its methods, handlers and body limit.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/http/request.hpp"

namespace marovale::http {

// The session check of a route that needs the caller, judged from the request's Cookie header
// alone: answers the refusal to send, or nothing when the caller is signed in.
using CallerCheck = boost::asio::awaitable<std::optional<Response>> (*)(const AppState& state,
                                                                          std::optional<std::string_view> cookie);

struct Route {
    std::string_view path;  // "{id}" stands for one non-empty segment
    bhttp::verb method;
    Handler handler;
    std::optional<std::size_t> body_limit;  // belongs to the path; none: the body is never read
    // Set for routes that need the caller: a body still to come is not waited for until the
    // session is known to be live.
    CallerCheck caller_check = nullptr;
    // Whether the handler reads the body, and so refuses one that did not arrive whole in its
    // own check order. Any other handler runs only once the whole body has arrived.
    bool reads_body = false;
};

std::span<const Route> route_table();

// What the router found for a method and path.
struct RouteMatch {
    const Route* route = nullptr;  // set when the method is served (HEAD finds the GET entry)
    bool path_known = false;
    std::string allow;             // for 405: the path's methods, GET also listing HEAD
    std::optional<std::size_t> body_limit;
    std::string_view param;
};

RouteMatch match_route(std::span<const Route> table, bhttp::verb method, std::string_view path);

// A request target taken apart for routing. Besides the usual "/path?query" a client may send
// the absolute form "http://host:port/path?query"; it is routed by its path like any other,
// and its authority is left for the guard to judge.
struct Target {
    std::string_view path;                     // "/" when an absolute target has no path
    std::string_view query;                    // after the first "?", empty without one
    std::optional<std::string_view> authority;  // set for the absolute form only
};

Target split_target(std::string_view target);

}  // namespace marovale::http
