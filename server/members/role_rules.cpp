/*
 * Checks role colours byte by byte and role names by code points after trimming.
 */
#include "server/members/role_rules.hpp"

#include "server/account/text_rules.hpp"

namespace marovale::members {

bool is_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::optional<std::string> checked_role_name(std::string_view name) {
    std::string_view trimmed = trim_white_space(name);
    // Counted after trimming: a name of only spaces counts 0 and is refused, while 40 accented
    // letters pass despite taking more than 40 bytes.
    std::size_t chars = code_point_count(trimmed);
    if (chars == 0 || chars > kRoleNameMaxChars || has_control_character(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace marovale::members
