#pragma once
// Test helpers for signed-in calls: register or log in over HTTP and keep the cookie.

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/server_process.hpp"

namespace marovale::test {

// A JSON string literal of text (quotes, backslashes and control bytes escaped).
std::string json_text(const std::string& text);

// The "name=value" of the answer's Set-Cookie, ready to send back as a Cookie header.
std::optional<std::string> session_cookie_of(const HttpReply& reply);

// Registers and answers the session cookie; throws when the server refuses.
std::string register_account(std::uint16_t port, const std::string& name,
                             const std::string& password = "password123");

// Logs in and answers the session cookie; throws when the server refuses.
std::string login_account(std::uint16_t port, const std::string& name, const std::string& password = "password123");

// POST /api/server/setup as the cookie's account; answers the reply (201 for the first setup).
HttpReply setup_server(std::uint16_t port, const std::string& cookie, const std::string& name,
                       const std::optional<std::string>& icon = std::nullopt);

// A data URL of a PNG header of width by height pixels, as the server icon check reads it.
std::string png_data_url(std::uint32_t width, std::uint32_t height);

}  // namespace marovale::test
