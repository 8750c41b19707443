/*
 * Decodes URL text: percent escapes, optionally '+' as a space for form data, and a lossy UTF-8
 * repair for decoded bytes that are not valid UTF-8.
 */
#include "server/records/url_decoding.hpp"

#include "server/records/json_reader.hpp"

namespace marovale::records {

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void decode_into(std::string& out, std::string_view text, bool plus_is_space) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' that is not followed by hex digits is copied as it stands.
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    decode_into(out, text, false);
    return out;
}

// Valid input is returned as a plain copy. Otherwise each ill-formed stretch becomes one
// replacement sequence.
std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        int width = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // Bytes 0x80 to 0xC1 and 0xF5 and above are never lead bytes. They leave width at 0 and
        // are replaced one byte at a time.
        if (c >= 0xC2 && c <= 0xDF) {
            width = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            width = 3;
            // Narrowing the second byte's range rules out overlong forms after E0 and F0,
            // surrogates after ED, and values past the top code point after F4.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            width = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (width == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // The longest prefix of a well-formed sequence is replaced as one.
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 1; k < width; ++k, ++j) {
            const unsigned char lower = k == 1 ? lo : 0x80;
            const unsigned char upper = k == 1 ? hi : 0xBF;
            if (j >= n || p[j] < lower || p[j] > upper) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(bytes.substr(i, static_cast<std::size_t>(width)));
        } else {
            out.append(kReplacement);
        }
        // After a failure j points at the byte that broke the sequence, and that byte is read
        // again as a new start. For example, E2 82 41 gives one replacement followed by 'A'.
        i = j;
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string raw;
    decode_into(raw, text, true);
    // Form data may decode to any bytes, so invalid sequences are replaced rather than refused.
    if (is_valid_utf8(raw)) return raw;
    return utf8_lossy(raw);
}

}  // namespace marovale::records
