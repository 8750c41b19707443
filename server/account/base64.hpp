#pragma once
// The two Base64 forms the accounts need: URL-safe without padding for session tokens,
// and a strict decoder of the standard form for icon data URLs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marovale {

// The URL-safe alphabet ("-" and "_"), no "=" padding.
std::string base64url_encode(const std::uint8_t* data, std::size_t size);

// The standard alphabet with canonical padding only: length a multiple of 4, "=" only where an
// encoder writes it, zero unused bits in the last data character, nothing else accepted.
std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text);

}  // namespace marovale
