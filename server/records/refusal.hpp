#pragma once
// The HTTP layer's own plain-text refusals of a request whose path parameter, query
// string or body cannot be read. Never an ErrorBody.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marovale::records {

struct Refusal {
    std::uint16_t status;
    std::string text;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Sent with every Refusal.
inline constexpr std::string_view refusal_content_type = "text/plain; charset=utf-8";

enum class BodyState : std::uint8_t { complete, over_limit, failed };

struct BodyInput {
    std::optional<std::string_view> content_type;  // the first Content-Type header, if any
    BodyState state = BodyState::complete;
    std::string_view receive_error;  // when failed
    std::string_view bytes;          // when complete: the whole body
};

}  // namespace marovale::records
