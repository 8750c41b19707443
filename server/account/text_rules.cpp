/*
 * Applies ICU-based Unicode rules to nicknames and passwords. It trims by the White_Space
 * property, counts code points, finds C0 and C1 controls, and builds root-locale lower-case keys.
 * next_code_point decodes UTF-8 with U8_NEXT. Ill-formed bytes yield a negative value but still
 * advance, so they count as one code point and are neither white space nor control.
 */
#include "server/account/text_rules.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace marovale {
namespace {

// One code point from text at i; ill-formed bytes give a negative value and move on.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    UChar32 c;
    auto n = static_cast<std::int32_t>(text.size());
    auto pos = static_cast<std::int32_t>(i);
    U8_NEXT(text.data(), pos, n, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// The c >= 0 guard keeps ill-formed sequences out of the property lookup and treats them as
// non-white.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    // end marks the byte after the last non-white code point, so trailing white space is dropped
    // without decoding backwards. For " ab ", begin is 1, end becomes 2 then 3, and the result is
    // "ab". All-white text leaves end at begin, which gives an empty result.
    for (std::size_t i = begin; i < text.size();) {
        if (!is_white_space(next_code_point(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next_code_point(text, i);
    return count;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = next_code_point(text, i);
        // Tab and newline count as controls here, so a nickname cannot contain them.
        if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

std::optional<std::string> lower_case_key(std::string_view text) {
    if (text.empty()) return std::string();
    // Keeps the byte length, and the UTF-16 buffer derived from it, within int32 for ICU.
    if (text.size() > INT32_MAX / 4) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t units = 0;
    auto length = static_cast<std::int32_t>(text.size());
    // One UTF-16 unit per UTF-8 byte is enough, since each code point or substituted byte takes no
    // more units than bytes, and the +1 leaves room for the terminator.
    std::vector<UChar> wide(text.size() + 1);
    u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &units, text.data(), length, 0xFFFD,
                         nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;

    // Full lower case can grow a text (U+0130 becomes two code points); retry with the size asked.
    // "" is the root locale: no Turkish or Lithuanian tailoring whatever the process locale is.
    std::vector<UChar> lower(static_cast<std::size_t>(units) + 8);
    // If the first pass overflows, the buffer is resized to needed+1 so the second pass fits. An
    // overflow on both passes falls through to the failure check below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        err = U_ZERO_ERROR;
        std::int32_t needed = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(),
                                           units, "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<std::size_t>(needed) + 1);
            continue;
        }
        if (U_FAILURE(err)) return std::nullopt;
        units = needed;
        break;
    }
    if (U_FAILURE(err)) return std::nullopt;

    err = U_ZERO_ERROR;
    std::int32_t bytes = 0;
    // A preflight with a null buffer only measures, so an overflow error here is expected and not
    // a failure.
    u_strToUTF8(nullptr, 0, &bytes, lower.data(), units, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    std::string out(static_cast<std::size_t>(bytes), '\0');
    err = U_ZERO_ERROR;
    // out holds exactly bytes characters with no room for a terminator; ICU reports that as a
    // warning, not a failure.
    u_strToUTF8(out.data(), bytes, nullptr, lower.data(), units, &err);
    if (U_FAILURE(err)) return std::nullopt;
    return out;
}

Result<std::string> checked_nickname(std::string_view name) {
    std::string_view nickname = trim_white_space(name);
    // Length is measured after trimming, so "  Alice " counts as 5 code points.
    if (nickname.empty() || code_point_count(nickname) > kNicknameMaxChars || has_control_character(nickname))
        return kBadNickname;
    return std::string(nickname);
}

Status check_new_password(std::string_view password) {
    // The minimum is in code points and the maximum in bytes. Eight Cyrillic letters (16 bytes)
    // pass, while 65 two-byte letters (130 bytes) fail. Passwords are not trimmed.
    if (code_point_count(password) < kPasswordMinChars || password.size() > kPasswordMaxBytes) return kBadPassword;
    return ok_status();
}

}  // namespace marovale
