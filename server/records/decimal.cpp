/*
 * Parses decimal text into a fixed-width integer through one template. Failure comes back as a
 * message text, and `out` is left untouched in that case. The two exported overloads only choose
 * the width and signedness.
 */
#include "server/records/decimal.hpp"

#include <limits>

namespace marovale::records {

namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

template <class T>
std::optional<std::string_view> parse(std::string_view text, T& out) noexcept {
    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    if (text.empty()) return kEmpty;
    bool negative = false;
    // A lone sign counts as an invalid digit, not as an empty string.
    if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return kInvalidDigit;
    if (text[0] == '+') {
        text.remove_prefix(1);
    } else if (text[0] == '-' && is_signed) {
        negative = true;
        text.remove_prefix(1);
    }
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kInvalidDigit;
        const T digit = static_cast<T>(c - '0');
        // Negative values are built downward from zero, so the minimum fits.
        // "-9223372036854775808" ends exactly at INT64_MIN, which a positive magnitude could not
        // hold.
        if (negative) {
            if (value < std::numeric_limits<T>::min() / 10 ||
                static_cast<T>(value * 10) < std::numeric_limits<T>::min() + digit)
                return kTooSmall;
            value = static_cast<T>(value * 10 - digit);
        } else {
            // Both checks run before the multiply. For uint8_t, "256" reaches value 25 with digit
            // 6, and 250 > 255 - 6, so it is too large; "255" gives 250 > 250, which is false, so
            // it passes.
            if (value > std::numeric_limits<T>::max() / 10 ||
                static_cast<T>(value * 10) > std::numeric_limits<T>::max() - digit)
                return kTooLarge;
            value = static_cast<T>(value * 10 + digit);
        }
    }
    out = value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> parse_decimal(std::string_view text, std::int64_t& out) noexcept {
    return parse(text, out);
}

std::optional<std::string_view> parse_decimal(std::string_view text, std::uint8_t& out) noexcept {
    return parse(text, out);
}

}  // namespace marovale::records
