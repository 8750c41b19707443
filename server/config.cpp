/*
 * Turns start-up inputs into settings: the port text from the environment is checked for UTF-8 and
 * parsed strictly, the data folder falls back to a default, and the command line is scanned for
 * one flag.
 */
#include "server/config.hpp"

#include <cstring>

namespace marovale {

std::string_view port_error_kind(PortError error) {
    switch (error) {
        case PortError::empty: return "Empty";
        case PortError::invalid_digit: return "InvalidDigit";
        case PortError::too_large: return "PosOverflow";
    }
    return "InvalidDigit";
}

// The bound is tested after each digit, so the 32-bit value never exceeds 655359 and cannot wrap.
// Example: "65536" fails as too_large on its fifth digit, and "+080" gives 80.
std::variant<std::uint16_t, PortError> parse_port(std::string_view text) {
    if (text.empty()) return PortError::empty;
    std::size_t i = 0;
    if (text[0] == '+') {
        // A lone sign reads as an invalid digit, as the number parser reports it.
        if (text.size() == 1) return PortError::invalid_digit;
        i = 1;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return PortError::invalid_digit;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return PortError::too_large;
    }
    return static_cast<std::uint16_t>(value);
}

// Rejects stray continuation bytes, lead bytes beyond four-byte forms, truncated sequences,
// overlong encodings, surrogates and values above U+10FFFF. Example: C0 80 decodes to 0 in two
// bytes and fails as overlong.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string port_text_from_env(const char* value) {
    if (!value || !is_valid_utf8(value)) return "7447";
    return value;
}

// An empty value is kept as it is, not replaced by the default.
std::string data_dir_from_env(const char* value) { return value ? std::string(value) : std::string("data"); }

// argv[0] is scanned too, and null entries are skipped.
bool has_managed_flag(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--managed") == 0) return true;
    return false;
}

}  // namespace marovale
