/*
 * Builds compact JSON text in one growing string buffer, with a comma flag deciding whether a
 * separator goes before the next value. Strings are escaped by scanning eight bytes at a time and
 * copying clean stretches in bulk. Integers are printed with std::to_chars.
 */
#include "server/records/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace marovale::records {

namespace {

// 0: copied as it is; otherwise the letter of a short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Whether any of the eight bytes is a quote, a backslash or a control character.
inline bool needs_escape(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // Only bytes below 0x20 can set their high bit here. Bytes of 0x80 or more are masked out by
    // ~w. A borrow can flag a clean word, but that only sends it to the byte check below.
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

void JsonWriter::quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    const char* p = text.data();
    const char* e = p + text.size();
    const char* run = p;
    while (p != e) {
        if (e - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A flagged word, or a tail shorter than eight bytes, is checked one byte per pass.
            // The next pass reads the word again from the following byte.
            if (!needs_escape(w)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        const char esc = kEscape[c];
        if (esc == 0) {
            ++p;
            continue;
        }
        // run marks the first byte not yet copied. Clean bytes are only appended here and after
        // the loop, in whole stretches.
        out_.append(run, p);
        out_.push_back('\\');
        if (esc == 'u') {
            const char tail[5] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out_.append(tail, 5);
        } else {
            out_.push_back(esc);
        }
        run = ++p;
    }
    // Copies the clean stretch after the last escape, or the whole text when nothing needed
    // escaping.
    out_.append(run, e);
    out_.push_back('"');
}

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    out_.push_back(':');
    // Cleared so the value after the colon gets no comma, while the value sets it again for the
    // next member.
    comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    quoted(text);
    comma_ = true;
}

void JsonWriter::integer(std::int64_t value) {
    separate();
    char buf[24];
    // The 24-byte buffer fits the longest 64-bit value, which is 20 digits plus a sign, so r.ptr
    // always marks the written end.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    separate();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void JsonWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    comma_ = true;
}

void JsonWriter::null() {
    separate();
    out_.append("null");
    comma_ = true;
}

}  // namespace marovale::records
