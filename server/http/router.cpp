/*
 * Routes requests. split_target separates an absolute target's authority from its path and query.
 * match_route walks the whole table, matching each path pattern, keeping the first entry for the
 * method and collecting every method the path serves for Allow.
 */
#include <vector>

#include <boost/beast/core/string.hpp>

#include "server/http/routes.hpp"

namespace marovale::http {
namespace {

// Matches exactly, letter case counting; "{id}" takes one non-empty segment.
bool match_path(std::string_view pattern, std::string_view path, std::string_view& param) {
    std::size_t p = 0, q = 0;
    while (p < pattern.size() && q < path.size()) {
        // For the pattern "/api/x/{id}" and the path "/api/x/42", the placeholder takes "42", up
        // to the next slash or the end. An empty segment fails the match.
        if (pattern[p] == '{' && pattern.compare(p, 4, "{id}") == 0) {
            std::size_t end = path.find('/', q);
            if (end == std::string_view::npos) end = path.size();
            if (end == q) return false;
            param = path.substr(q, end - q);
            p += 4;
            q = end;
            continue;
        }
        if (pattern[p] != path[q]) return false;
        ++p;
        ++q;
    }
    // Both must be used up, so "/a" does not match "/a/".
    return p == pattern.size() && q == path.size();
}

}  // namespace

RouteMatch match_route(std::span<const Route> table, bhttp::verb method, std::string_view path) {
    RouteMatch m;
    // HEAD is served by the GET entry.
    bhttp::verb wanted = method == bhttp::verb::head ? bhttp::verb::get : method;
    for (const Route& r : table) {
        std::string_view param;
        if (!match_path(r.path, path, param)) continue;
        m.path_known = true;
        m.body_limit = r.body_limit;
        m.param = param;
        // Each matching entry adds its method: a GET entry then a POST entry give "GET,HEAD,POST".
        // Later matching entries still overwrite body_limit and param.
        if (!m.allow.empty()) m.allow += ',';
        m.allow += std::string_view(bhttp::to_string(r.method));
        if (r.method == bhttp::verb::get) m.allow += ",HEAD";
        if (r.method == wanted && !m.route) m.route = &r;
    }
    return m;
}

Target split_target(std::string_view target) {
    Target t;
    constexpr std::string_view scheme = "http://";
    if (target.size() >= scheme.size() && boost::beast::iequals(target.substr(0, scheme.size()), scheme)) {
        std::string_view rest = target.substr(scheme.size());
        std::size_t end = rest.find_first_of("/?");
        t.authority = rest.substr(0, end);
        target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    std::size_t q = target.find('?');
    t.path = target.substr(0, q);
    if (q != std::string_view::npos) t.query = target.substr(q + 1);
    if (t.authority && t.path.empty()) t.path = "/";
    return t;
}

}  // namespace marovale::http
