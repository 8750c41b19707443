#pragma once
// Session tokens and the session cookie: making a token, its digest, reading the cookie from
// a Cookie header and writing the Set-Cookie value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/errors.hpp"

namespace marovale {

inline constexpr std::int64_t kSessionSeconds = 604800;
inline constexpr std::size_t kTokenChars = 43;

using TokenDigest = std::array<std::uint8_t, 32>;

// 32 random bytes as 43 URL-safe Base64 characters; nothing when the random source fails.
std::optional<std::string> new_session_token();

// SHA-256 of the bytes.
TokenDigest sha256_digest(std::string_view bytes);

// The token of the session cookie in the value of the request's first Cookie header (pass
// nothing when there is none). The first piece with the cookie name decides. Points into
// cookie_header.
std::optional<std::string_view> session_cookie_value(std::optional<std::string_view> cookie_header,
                                                     std::string_view cookie_name);

// "<name>=<value>; Path=/; HttpOnly; SameSite=Strict; Max-Age=<max_age>", or 500 when it
// would hold a control byte.
Result<std::string> session_cookie_header(std::string_view cookie_name, std::string_view value, std::int64_t max_age);

}  // namespace marovale
