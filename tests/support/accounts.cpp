/*
 * Builds JSON request bodies by hand and calls the server's account and setup routes over HTTP
 * through json_call. register_account and login_account share sign_in, which sends name and
 * password and returns the "name=value" part of Set-Cookie. It throws with the route, name, status
 * and body unless it gets status 200 and a cookie. That cookie is then passed to setup_server for
 * calls made as the account. png_data_url base64-encodes a fixed PNG header with the given size
 * for icon checks.
 */
#include "tests/support/accounts.hpp"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace marovale::test {

std::string json_text(const std::string& text) {
    std::string out = "\"";
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::optional<std::string> session_cookie_of(const HttpReply& reply) {
    auto set = reply.header("set-cookie");
    if (!set) return std::nullopt;
    // Keeps everything before the first ';', such as "sid=abc" from "sid=abc; Path=/". With no
    // ';', npos keeps the whole header.
    return set->substr(0, set->find(';'));
}

namespace {

std::string sign_in(std::uint16_t port, const std::string& route, const std::string& name,
                    const std::string& password) {
    auto reply = json_call(port, "POST", route,
                           "{\"name\":" + json_text(name) + ",\"password\":" + json_text(password) + "}");
    auto cookie = session_cookie_of(reply);
    // A 200 reply without Set-Cookie also counts as refused.
    if (reply.status != 200 || !cookie)
        throw std::runtime_error(route + " as " + name + ": " + std::to_string(reply.status) + " " + reply.body);
    return *cookie;
}

}  // namespace

std::string register_account(std::uint16_t port, const std::string& name, const std::string& password) {
    return sign_in(port, "/api/account/register", name, password);
}

std::string login_account(std::uint16_t port, const std::string& name, const std::string& password) {
    return sign_in(port, "/api/account/login", name, password);
}

HttpReply setup_server(std::uint16_t port, const std::string& cookie, const std::string& name,
                       const std::optional<std::string>& icon) {
    std::string body = "{\"name\":" + json_text(name);
    // Without an icon, the body has no icon key at all.
    if (icon) body += ",\"icon\":" + json_text(*icon);
    body += "}";
    return json_call(port, "POST", "/api/server/setup", body, cookie);
}

std::string png_data_url(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});  // depth, colour, methods, a CRC
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    std::size_t i = 0;
    // Each three bytes form 24 bits, read as four 6-bit alphabet indexes from bit 18 down to 0.
    for (; i + 3 <= b.size(); i += 3) {
        std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += a[(n >> s) & 63];
    }
    // One or two leftover bytes give two or three characters, padded with "=" to four.
    if (b.size() - i == 1) {
        std::uint32_t n = b[i] << 16;
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += "==";
    } else if (b.size() - i == 2) {
        std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8);
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += a[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace marovale::test
