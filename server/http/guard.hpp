#pragma once
// The local-only guard: a request must name this server in Host and, when sent, Origin.

#include <optional>
#include <string>
#include <string_view>

#include "server/errors.hpp"

namespace marovale::http {

struct AllowedHosts {
    std::string address;    // "127.0.0.1:<port>", compared byte for byte
    std::string localhost;  // "localhost:<port>", compared ignoring ASCII case
};

bool request_is_local(const AllowedHosts& hosts, std::optional<std::string_view> host,
                      std::optional<std::string_view> origin);

// The host part of an absolute request target must name this server as well: such a request
// asks for whatever server it names, and only this one is served here.
bool authority_is_local(const AllowedHosts& hosts, std::string_view authority);

// Cache-Control, X-Content-Type-Options and Content-Security-Policy, in that order.
void set_fixed_headers(Response& response);

}  // namespace marovale::http
