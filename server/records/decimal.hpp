#pragma once
// Decimal integers of query values and path parameters. The text is read from the left
// and the first problem decides the message.

#include <cstdint>
#include <optional>
#include <string_view>

namespace marovale::records {

// An optional "+" or "-", then ASCII digits only. Returns the failure message, or none.
std::optional<std::string_view> parse_decimal(std::string_view text, std::int64_t& out) noexcept;

// An optional "+", then ASCII digits only ("-" is no sign here), 0 to 255.
std::optional<std::string_view> parse_decimal(std::string_view text, std::uint8_t& out) noexcept;

}  // namespace marovale::records
