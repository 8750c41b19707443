#pragma once
// Content rules of roles: colours and names.

#include <optional>
#include <string>
#include <string_view>

namespace marovale::members {

inline constexpr std::size_t kRoleNameMaxChars = 40;

// "#" and six hexadecimal digits, exactly seven bytes.
bool is_hex_color(std::string_view text);

// The name to store for an ordinary role: trimmed of White_Space, 1 to 40 characters,
// no control characters. Nothing when the name is refused.
std::optional<std::string> checked_role_name(std::string_view name);

}  // namespace marovale::members
