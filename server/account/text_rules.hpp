#pragma once
// The text rules of names and passwords: White_Space trimming, code point counts, control
// characters and the lower-case key that makes Alice and ALICE one name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/errors.hpp"

namespace marovale {

inline constexpr ApiError kBadNickname{400, "Введите ник длиной от 1 до 32 символов."};
inline constexpr ApiError kBadPassword{400, "Пароль должен быть не короче 8 символов и не длиннее 128 байт."};

inline constexpr std::size_t kNicknameMaxChars = 32;
inline constexpr std::size_t kPasswordMinChars = 8;
inline constexpr std::size_t kPasswordMaxBytes = 128;

// Drops leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// Unicode code points of UTF-8 text; an ill-formed sequence counts as one.
std::size_t code_point_count(std::string_view text);

// Any of U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

// The default full lower-case mapping without language tailoring (final sigma included).
// Nothing when the text cannot be mapped.
std::optional<std::string> lower_case_key(std::string_view text);

// Register's nickname rule: the trimmed name, or the 400 to answer.
Result<std::string> checked_nickname(std::string_view name);

// Register's password rule.
Status check_new_password(std::string_view password);

}  // namespace marovale
