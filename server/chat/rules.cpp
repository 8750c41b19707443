#include "server/chat/rules.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>

namespace marovale::chat {
namespace {

constexpr std::array<std::string_view, 3> kChannels{"general", "news", "games"};

// One scalar value decoded at a byte offset; ill-formed bytes give a negative value.
struct Decoded {
    UChar32 c;
    std::size_t next;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    int32_t pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
    return {c, static_cast<std::size_t>(pos)};
}

// The start of the scalar value that ends at byte offset end (end > 0).
Decoded decode_before(std::string_view s, std::size_t end) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(s.data(), 0, pos, c);
    return {c, static_cast<std::size_t>(pos)};
}

bool refused_control(UChar32 c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool alphanumeric(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool word_char(UChar32 c) { return c == '_' || alphanumeric(c); }

bool blocks_mention_before(UChar32 c) {
    return c == '_' || c == '.' || c == '/' || c == ':' || c == '@' || alphanumeric(c);
}

bool is_everyone_word(std::string_view word) {
    UChar wide[64];
    UChar lower[64];
    int32_t wide_len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(wide, 64, &wide_len, word.data(), static_cast<int32_t>(word.size()), &err);
    if (U_FAILURE(err) || wide_len > 64) return false;
    err = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(lower, 64, wide, wide_len, "", &err);
    if (U_FAILURE(err) || lower_len > 64) return false;
    std::u16string_view got(reinterpret_cast<const char16_t*>(lower), static_cast<std::size_t>(lower_len));
    return got == u"everyone" || got == u"всем";
}

}  // namespace

Result<std::string_view> resolve_text_channel(const std::optional<std::string>& channel) {
    if (!channel) return kChannels[0];
    for (auto id : kChannels)
        if (*channel == id) return id;
    return kChannelNotFound;
}

Result<std::string_view> check_message_text(std::string_view text) {
    // The lengths ICU takes are 32-bit; a body limit keeps texts far below that.
    if (text.size() > 0x7fffffff) return kBadText;
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto d = decode_at(text, begin);
        if (d.c < 0) return kBadText;
        if (!u_isUWhiteSpace(d.c)) break;
        begin = d.next;
    }
    while (end > begin) {
        auto d = decode_before(text, end);
        if (d.c < 0) return kBadText;
        if (!u_isUWhiteSpace(d.c)) break;
        end = d.next;
    }
    std::string_view trimmed = text.substr(begin, end - begin);
    if (trimmed.empty()) return kBadText;
    std::size_t count = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto d = decode_at(trimmed, i);
        if (d.c < 0 || refused_control(d.c) || ++count > kMaxTextChars) return kBadText;
        i = d.next;
    }
    return trimmed;
}

bool detect_mention_everyone(std::string_view text) {
    if (text.size() > 0x7fffffff) return false;
    UChar32 before = -1;  // the scalar value in front of position i; none at the start
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        if (d.c != '@') {
            before = d.c;
            i = d.next;
            continue;
        }
        bool blocked = before >= 0 && blocks_mention_before(before);
        std::size_t word_end = d.next;
        std::size_t chars = 0;
        UChar32 last = '@';
        while (word_end < text.size()) {
            auto w = decode_at(text, word_end);
            if (!word_char(w.c)) break;
            last = w.c;
            word_end = w.next;
            ++chars;
        }
        bool followed_by_at = word_end < text.size() && text[word_end] == '@';
        // Full lower-casing maps every scalar value to one or more, so a word longer than
        // eight can never become one of the two words.
        if (!blocked && !followed_by_at && chars <= 8 &&
            is_everyone_word(text.substr(d.next, word_end - d.next)))
            return true;
        // The next "@" can only stand at or after the word's end; what stands before it is
        // the word's last character (or this "@" when the word is empty).
        before = last;
        i = word_end;
    }
    return false;
}

}  // namespace marovale::chat
