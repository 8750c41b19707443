/*
 * Decides whether a Content-Type value names JSON by parsing it by hand. The type and subtype are
 * tokens joined by '/', and any parameters after the first ';' are checked by parameters_parse.
 * Token membership comes from a 256-entry table built at compile time. Type and subtype are
 * compared with only ASCII upper case folded. Nothing is allocated; the header is only viewed.
 */
#include "server/records/content_type.hpp"

#include <array>
#include <cstddef>

namespace marovale::records {

namespace {

// token characters of a media type: visible ASCII except the separators
constexpr std::array<bool, 256> kToken = [] {
    // The table is value-initialised, so every byte the loop does not set stays false, including
    // all bytes from 0x80 up.
    std::array<bool, 256> t{};
    for (int c = 0x21; c < 0x7F; ++c) t[c] = true;
    // Separators are cleared after the visible range is set, so they end a token run, which is how
    // '/', ';' and '=' are found.
    for (char c : std::string_view("()<>@,;:\\\"/[]?={}")) t[static_cast<unsigned char>(c)] = false;
    return t;
}();

// The cast keeps a byte above 0x7F from becoming a negative index where char is signed; such bytes
// map to false.
bool is_token(char c) noexcept { return kToken[static_cast<unsigned char>(c)]; }

bool equals_lower(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only `text` is folded, so `lower` must already be lower case, as every literal passed
        // here is.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// name=value pairs after the first ';': a blank may open each pair; values are tokens or
// quoted strings (no escapes), and a quoted value may be followed by blanks.
bool parameters_parse(std::string_view s) noexcept {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t name = i;
        while (i < n && is_token(s[i])) ++i;
        // A name that runs to the end, as in "a/b; charset", has no '=' and is refused.
        if (i == n) return false;  // no '='
        // This refuses an empty name, as in ";=x", and a name stopped by any byte other than '='.
        if (s[i] != '=' || i == name) return false;
        ++i;
        if (i < n && s[i] == '"') {
            ++i;
            const std::size_t start = i;
            while (i < n && s[i] != '"') {
                const unsigned char c = static_cast<unsigned char>(s[i]);
                if (c < 0x20 || c == 0x7F) return false;
                ++i;
            }
            // A quote left open is refused, and so is an empty quoted value "".
            if (i == n || i == start) return false;
            ++i;
            while (i < n && s[i] == ' ') ++i;
            // After a quoted value only blanks and then ';' may follow. For example, a="b" ;c=d
            // passes, while a="b"x fails.
            if (i < n) {
                if (s[i] != ';') return false;
                ++i;
            }
        } else {
            const std::size_t start = i;
            while (i < n && is_token(s[i])) ++i;
            if (i < n) {
                // A token value ends only at ';' or at the end of the text. "a=b c" fails at the
                // blank, and "a=;" fails on its empty value.
                if (s[i] != ';' || i == start) return false;
                ++i;
            }
        }
    }
    // An empty remainder also passes, so "application/json;" is accepted.
    return true;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> header) noexcept {
    if (!header) return false;
    const std::string_view s = *header;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Any byte outside tab and 0x20 to 0x7E, including every byte from 0x80 up, refuses the
        // header before parsing starts.
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    }
    std::size_t i = 0;
    while (i < s.size() && is_token(s[i])) ++i;
    // The type needs at least one token byte, followed directly by '/'. "application" alone fails,
    // and so does " application/json" with a leading blank.
    if (i == 0 || i == s.size() || s[i] != '/') return false;
    const std::string_view type = s.substr(0, i);
    const std::size_t sub = ++i;
    while (i < s.size() && is_token(s[i])) ++i;
    if (i < s.size()) {
        // Only ';' may follow the subtype, so a trailing blank, as in "application/json ", is
        // refused, and so is an empty subtype such as "application/;x=y".
        if (s[i] != ';' || i == sub) return false;
        if (!parameters_parse(s.substr(i + 1))) return false;
    }
    const std::string_view subtype = s.substr(sub, i - sub);
    if (!equals_lower(type, "application")) return false;
    if (equals_lower(subtype, "json")) return true;
    // a structured-syntax suffix: "problem+json"
    const std::size_t plus = subtype.rfind('+');
    // The last '+' counts, and it must not be the first byte. "problem+json" and "vnd.a+b+json"
    // pass; "+json" alone fails.
    return plus != std::string_view::npos && plus != 0 && equals_lower(subtype.substr(plus + 1), "json");
}

}  // namespace marovale::records
