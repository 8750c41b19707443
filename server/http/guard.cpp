#include "server/http/guard.hpp"

namespace marovale::http {
namespace {

// Only tab and printable ASCII pass, so a host with any control or non-ASCII byte never matches.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
    return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters fold: adding 32 turns 'A' (65) into 'a' (97).
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool names_this_server(const AllowedHosts& hosts, std::string_view text) {
    return text == hosts.address || iequals_ascii(text, hosts.localhost);
}

}  // namespace

bool request_is_local(const AllowedHosts& hosts, std::optional<std::string_view> host,
                      std::optional<std::string_view> origin) {
    bool host_ok = host && !host->empty() && visible_ascii(*host) && names_this_server(hosts, *host);
    // Without Origin, Host decides alone; with one, both must pass.
    if (!origin) return host_ok;
    constexpr std::string_view scheme = "http://";
    if (origin->empty() || !visible_ascii(*origin) || !origin->starts_with(scheme)) return false;
    return names_this_server(hosts, origin->substr(scheme.size())) && host_ok;
}

bool authority_is_local(const AllowedHosts& hosts, std::string_view authority) {
    return !authority.empty() && visible_ascii(authority) && names_this_server(hosts, authority);
}

void set_fixed_headers(Response& response) {
    response.set(boost::beast::http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy",
                 "default-src 'none'; connect-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "img-src 'self' data: blob:; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
}

}  // namespace marovale::http
