/*
 * Implements a pull-style JSON reader over one input text. A cursor moves through the bytes, and
 * callers ask in turn for a key, an element or a typed value. Each step returns false once
 * something is wrong. Only the first fault is kept: record stores its class, message, current
 * key/index path and byte offset, and fault() later turns these into text with a line and column.
 * Strings are scanned eight bytes at a time where possible and checked as UTF-8. Integers stay
 * exact in 64 bits when they fit and otherwise go through double. Skipping a value checks syntax
 * only, and depth_left_ bounds nesting both when reading and when skipping.
 */
#include "server/records/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace marovale::records {

namespace {

namespace msg {
// Many of these texts come in pairs, one for end of input and one for a wrong byte, so each
// failing site picks between an eof_ text and its other text.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_hex = "unexpected end of hex escape";
constexpr std::string_view recursion = "recursion limit exceeded";
}  // namespace msg

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not hex; hex4 treats any negative result as an invalid escape.
int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that end the plain run of a string: the quote, the backslash, control characters.
constexpr std::array<bool, 256> kStringStop = [] {
    // Bytes from 0x80 up are not stops here, because scan_string deals with them before it looks
    // at this table.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Whether any of the eight bytes is a quote, a backslash, a control character or not ASCII.
inline bool has_special_byte(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // The result is nonzero exactly when some byte of v is zero. Subtracting 1 from a zero byte
    // borrows into its high bit, and ~v keeps only bytes whose high bit was clear. XOR with a
    // repeated quote or backslash turns each matching byte into zero first.
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The same borrow trick with 0x20 flags a byte below space. A borrow can only come from a
    // lower byte that is itself below space, so the any-byte result stays exact, and high bytes
    // are caught by w & highs anyway.
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return ((w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

// The length of the well-formed UTF-8 sequence at p (its first byte 0x80 or above), or 0.
inline std::size_t utf8_sequence(const char* p, const char* e) noexcept {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const std::ptrdiff_t left = e - p;
    const unsigned char c = u[0];
    // 0xC0 and 0xC1 are left out, because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        return left >= 2 && (u[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        // After 0xE0 the second byte must be at least 0xA0, which rules out overlong forms. After
        // 0xED it must be at most 0x9F, which keeps out the surrogate range U+D800 to U+DFFF.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return u[1] >= lo && u[1] <= hi && (u[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        // 0xF0 needs a second byte of at least 0x90, which rules out overlong forms. 0xF4 allows
        // at most 0x8F, so nothing above U+10FFFF passes, and lead bytes above 0xF4 fall through
        // to 0.
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return u[1] >= lo && u[1] <= hi && (u[2] & 0xC0) == 0x80 && (u[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    // Encodes a code point as 1 to 4 bytes by its range; for example, U+00E9 gives 0xC3 0xA9.
    // escape only passes values up to U+10FFFF here.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// For a number text that a double cannot hold: whether it is too large rather than too
// small. Only called at the extremes, so the decimal exponent of the leading digit decides.
bool too_large(const char* p, const char* e) {
    if (p != e && *p == '-') ++p;
    const char* q = p;
    while (q != e && is_digit(*q)) ++q;
    long long lead = 0;
    // An integer part other than a lone 0 puts the leading digit at 10 to the power of (digit
    // count - 1); for example, "123" gives 2.
    if (!(q - p == 1 && *p == '0')) {
        lead = static_cast<long long>(q - p) - 1;
    } else {
        // A lone 0 with no fraction is zero, so it is never too large.
        if (q == e || *q != '.') return false;
        ++q;
        long long k = -1;
        while (q != e && *q == '0') {
            --k;
            ++q;
        }
        if (q == e || !is_digit(*q)) return false;  // all zeros
        lead = k;
    }
    while (q != e && *q != 'e' && *q != 'E') ++q;
    long long exponent = 0;
    if (q != e) {
        ++q;
        bool negative = false;
        if (q != e && (*q == '+' || *q == '-')) negative = *q++ == '-';
        while (q != e && is_digit(*q)) {
            // Exponent digits stop adding up once the cap is reached, so a very long exponent
            // cannot overflow long long.
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (*q - '0');
            ++q;
        }
        if (negative) exponent = -exponent;
    }
    // For example, "1e400" gives 0 + 400 > 0, so it is too large. "0.001e-400" gives -3 - 400, so
    // it is too small, and the caller reads it as zero.
    return lead + exponent > 0;
}

std::string describe_number(bool negative, std::uint64_t magnitude) {
    std::string out = "integer `";
    // A negative zero magnitude, which is what "-0" produces, prints as plain `0`.
    if (negative && magnitude != 0) out.push_back('-');
    char buf[24];
    // 24 bytes hold the 20 digits of the largest uint64_t.
    auto r = std::to_chars(buf, buf + sizeof buf, magnitude);
    out.append(buf, r.ptr);
    out.push_back('`');
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(found);
    out.append(", expected ");
    out.append(expected);
    return out;
}

}  // namespace

std::string format_float(double value) {
    // Zero keeps its sign, and infinities and NaN get fixed texts. Every other value is rewritten
    // from the shortest round-trip scientific form that to_chars gives.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (std::isnan(value)) return "NaN";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // The exponent's '+' is skipped because from_chars for an int accepts '-' but not '+'.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point
    const int k = kk - length;
    // If the point falls at or after the last digit, zeros and ".0" are added, for up to 16
    // integer digits. 100.0 has digits "1" and kk 3, giving "100.0"; 1.5 has kk 1 and takes the
    // next branch, giving "1.5".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string quoted_for_fault(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out.push_back('}');
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    // U+0080 to U+009F: control characters too
                    const unsigned char cp = static_cast<unsigned char>(text[++i]);
                    out += "\\u{";
                    out.push_back(hex[cp >> 4]);
                    out.push_back(hex[cp & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const char* p = bytes.data();
    const char* e = p + bytes.size();
    while (p != e) {
        // Whole 8-byte words with no high bit set are passed in one step. At the first word with a
        // high bit, single bytes take over.
        while (e - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p == e) break;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence(p, e);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Faults

bool JsonReader::record(JsonFaultClass kind, std::string message) {
    // Only the first fault is kept. An outer caller that fails after an inner one calls this
    // again, and the stored fault stays as it was.
    if (!failed_) {
        failed_ = true;
        fault_kind_ = kind;
        fault_message_ = std::move(message);
        // The path and offset are taken at the moment of failure, so the cursor position at this
        // call is what the column will show.
        fault_path_ = path_text();
        fault_offset_ = static_cast<std::size_t>(cur_ - begin_);
    }
    return false;
}

bool JsonReader::fail(std::string_view message) {
    return record(JsonFaultClass::syntax, std::string(message));
}

bool JsonReader::fail_data(std::string message) {
    return record(JsonFaultClass::data, std::move(message));
}

JsonFault JsonReader::fault(bool with_path) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < fault_offset_; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = fault_offset_ - line_start + 1;
    std::string text;
    if (with_path && !fault_path_.empty()) {
        text = fault_path_;
        text += ": ";
    }
    text += fault_message_;
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
    return JsonFault{fault_kind_, std::move(text)};
}

void JsonReader::push_key(std::string_view key) noexcept {
    // A view with null data is stored as an empty text, because a null key pointer is what marks
    // an index segment. Segments beyond kPathCapacity are not stored, but they are still counted
    // so the count stays in step with the pushes.
    if (path_size_ < kPathCapacity) path_[path_size_] = Segment{key.data() ? key.data() : "", key.size()};
    ++path_size_;
}

void JsonReader::push_index(std::size_t index) noexcept {
    if (path_size_ < kPathCapacity) path_[path_size_] = Segment{nullptr, index};
    ++path_size_;
}

std::string JsonReader::path_text() const {
    std::string out;
    const std::size_t n = std::min(path_size_, kPathCapacity);
    for (std::size_t i = 0; i < n; ++i) {
        const Segment& s = path_[i];
        if (s.key == nullptr) {
            out.push_back('[');
            out += std::to_string(s.size_or_index);
            out.push_back(']');
        } else {
            // A key gets a dot only when it is not first, and an index never does, so paths read
            // like "items[2].name".
            if (i != 0) out.push_back('.');
            out.append(s.key, s.size_or_index);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Tokens

bool JsonReader::ident(std::string_view rest) {
    for (char expected : rest) {
        // This matches the rest of a literal after its first byte: "nul" at the end fails as EOF,
        // and "nulx" fails as expected ident.
        if (cur_ == end_) return fail(msg::eof_value);
        if (*cur_ != expected) return fail(msg::expected_ident);
        ++cur_;
    }
    return true;
}

bool JsonReader::hex4(std::uint32_t& out) {
    if (end_ - cur_ < 4) {
        // With fewer than four bytes left, the cursor moves to the end so that the fault is placed
        // there.
        cur_ = end_;
        return fail(msg::eof_string);
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = hex_value(static_cast<unsigned char>(*cur_));
        if (v < 0) return fail(msg::invalid_escape);
        n = (n << 4) | static_cast<std::uint32_t>(v);
        ++cur_;
    }
    out = n;
    return true;
}

// At the byte after a backslash.
bool JsonReader::escape(std::string& scratch, bool decode) {
    if (cur_ == end_) return fail(msg::eof_string);
    const char c = *cur_;
    char plain;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            ++cur_;
            std::uint32_t n = 0;
            if (!hex4(n)) return false;
            // A skipped string only has to be well-formed; which code points it names is
            // of no interest.
            if (!decode) return true;
            // A low surrogate with no high surrogate before it is refused.
            if (n >= 0xDC00 && n <= 0xDFFF) return fail(msg::lone_surrogate);
            if (n >= 0xD800 && n <= 0xDBFF) {
                if (cur_ == end_) return fail(msg::eof_string);
                if (*cur_ != '\\') return fail(msg::unexpected_end_hex);
                ++cur_;
                if (cur_ == end_) return fail(msg::eof_string);
                if (*cur_ != 'u') return fail(msg::unexpected_end_hex);
                ++cur_;
                std::uint32_t n2 = 0;
                if (!hex4(n2)) return false;
                if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(msg::lone_surrogate);
                n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
            }
            append_utf8(scratch, n);
            return true;
        }
        default:
            return fail(msg::invalid_escape);
    }
    ++cur_;
    if (decode) scratch.push_back(plain);
    return true;
}

// After the opening quote. The text is a view into the input when it holds no escape,
// else into scratch. decode false only checks the syntax (skipped strings): escapes and
// control characters, not UTF-8. A text that is not UTF-8 is refused only once its
// closing quote is reached, so a fault of any other kind inside it is reported first.
bool JsonReader::scan_string(std::string_view& out, std::string& scratch, bool decode) {
    const char* start = cur_;
    const char* p = cur_;
    bool copied = false;
    bool bad_utf8 = false;
    for (;;) {
        if (p == end_) {
            cur_ = end_;
            return fail(msg::eof_string);
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // When only skipping, high bytes are passed one at a time without any UTF-8 check.
            if (decode) {
                const std::size_t n = utf8_sequence(p, end_);
                if (n == 0) {
                    // A bad byte is noted and stepped over, so the scan still reaches the closing
                    // quote.
                    bad_utf8 = true;
                    ++p;
                } else {
                    p += n;
                }
            } else {
                ++p;
            }
            continue;
        }
        if (!kStringStop[c]) {
            ++p;
            // This is the fast path: whole words with no quote, backslash, control or high byte
            // are passed together.
            while (end_ - p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                if (has_special_byte(w)) break;
                p += 8;
            }
            continue;
        }
        if (c == '"') {
            if (!decode) {
                cur_ = p + 1;
                return true;
            }
            if (copied) {
                scratch.append(cur_, p);
                // Once an escape has been seen, scratch holds the decoded text, so the view is
                // valid only until the next scan that uses the same scratch.
                out = scratch;
            } else {
                // With no escape, the view points straight into the input and nothing is copied.
                out = std::string_view(start, static_cast<std::size_t>(p - start));
            }
            cur_ = p + 1;
            // The cursor is already past the quote, so an invalid UTF-8 fault is placed just after
            // the string.
            if (bad_utf8) return fail(msg::invalid_code_point);
            return true;
        }
        if (c == '\\') {
            if (decode) {
                if (!copied) {
                    scratch.clear();
                    copied = true;
                }
                // Before the escape is decoded onto scratch, the plain run since the last escape
                // is copied there; cur_ marks where that run starts.
                scratch.append(cur_, p);
            }
            cur_ = p + 1;
            if (!escape(scratch, decode)) return false;
            p = cur_;
            continue;
        }
        // For a raw control byte, the cursor stays on that byte so the column points at it.
        cur_ = p;
        return fail(msg::control_character);
    }
}

// At '-' or a digit. Integers without fraction or exponent that fit 64 bits stay exact;
// everything else is read as a double.
bool JsonReader::parse_number(Number& out) {
    const char* start = cur_;
    bool negative = false;
    if (*cur_ == '-') {
        negative = true;
        ++cur_;
    }
    if (cur_ == end_) return fail(msg::eof_value);
    std::uint64_t significand = 0;
    bool overflow = false;
    bool floating = false;
    if (*cur_ == '0') {
        ++cur_;
        // A leading zero followed by more digits, such as "01", is refused.
        if (cur_ != end_ && is_digit(*cur_)) return fail(msg::invalid_number);
    } else if (is_digit(*cur_)) {
        while (cur_ != end_ && is_digit(*cur_)) {
            const std::uint64_t d = static_cast<std::uint64_t>(*cur_ - '0');
            if (!overflow) {
                // Overflow is noted, not treated as a fault. The digits are still consumed, and
                // the number is read as a double below; for example, 18446744073709551616
                // overflows.
                if (significand > (UINT64_MAX - d) / 10)
                    overflow = true;
                else
                    significand = significand * 10 + d;
            }
            ++cur_;
        }
    } else {
        return fail(msg::invalid_number);
    }
    if (cur_ != end_ && *cur_ == '.') {
        ++cur_;
        floating = true;
        const char* digits = cur_;
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
        // A point with no digits after it fails as EOF at the end of input, or as an invalid
        // number otherwise, as in "1.x".
        if (cur_ == digits) return fail(cur_ == end_ ? msg::eof_value : msg::invalid_number);
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
        ++cur_;
        floating = true;
        if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
        if (cur_ == end_) return fail(msg::eof_value);
        if (!is_digit(*cur_)) return fail(msg::invalid_number);
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }
    if (!floating && !overflow) {
        if (!negative) {
            out = Number{Number::Kind::positive, significand, 0.0};
            return true;
        }
        // Negative integers down to -2^63 stay exact; -9223372036854775809 is read as a double
        // instead.
        if (significand <= (std::uint64_t{1} << 63)) {
            out = Number{Number::Kind::negative, significand, 0.0};
            return true;
        }
    }
    double value = 0.0;
    const auto r = std::from_chars(start, cur_, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow is a fault. Underflow, as in 1e-400, is read as zero with the number's sign.
        if (too_large(start, cur_)) return fail(msg::out_of_range);
        value = negative ? -0.0 : 0.0;
    }
    out = Number{Number::Kind::floating, 0, value};
    return true;
}

// The syntax of a skipped number, after its optional '-'.
bool JsonReader::skip_integer() {
    // Nothing is converted here, so a number too large to read is still accepted when skipped.
    // Every syntax problem reports invalid number, never an EOF text.
    if (cur_ == end_) return fail(msg::invalid_number);
    if (*cur_ == '0') {
        ++cur_;
        if (cur_ != end_ && is_digit(*cur_)) return fail(msg::invalid_number);
    } else if (is_digit(*cur_)) {
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    } else {
        return fail(msg::invalid_number);
    }
    if (cur_ != end_ && *cur_ == '.') {
        ++cur_;
        const char* digits = cur_;
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
        if (cur_ == digits) return fail(msg::invalid_number);
    }
    if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
        ++cur_;
        if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
        if (cur_ == end_ || !is_digit(*cur_)) return fail(msg::invalid_number);
        while (cur_ != end_ && is_digit(*cur_)) ++cur_;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Values

bool JsonReader::refuse_kind(std::string_view expected) {
    // The offending value is read just far enough to describe it, so a malformed literal, string
    // or number reports its syntax fault instead of a type fault.
    const int c = peek();
    switch (c) {
        case -1:
            return fail(msg::eof_value);
        case 'n':
            ++cur_;
            if (!ident("ull")) return false;
            return fail_data(invalid_type("null", expected));
        case 't':
            ++cur_;
            if (!ident("rue")) return false;
            return fail_data(invalid_type("boolean `true`", expected));
        case 'f':
            ++cur_;
            if (!ident("alse")) return false;
            return fail_data(invalid_type("boolean `false`", expected));
        case '"': {
            ++cur_;
            std::string_view text;
            if (!scan_string(text, text_scratch_, true)) return false;
            return fail_data(invalid_type("string " + quoted_for_fault(text), expected));
        }
        case '[':
            // Containers are not read; the fault is placed at the opening bracket.
            return fail_data(invalid_type("sequence", expected));
        case '{':
            return fail_data(invalid_type("map", expected));
        default:
            break;
    }
    if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        if (n.kind == Number::Kind::floating)
            return fail_data(invalid_type("floating point `" + format_float(n.value) + "`", expected));
        return fail_data(invalid_type(describe_number(n.kind == Number::Kind::negative, n.magnitude), expected));
    }
    return fail(msg::expected_value);
}

bool JsonReader::read_text(std::string& out) {
    if (peek() != '"') return refuse_kind("a string");
    ++cur_;
    std::string_view text;
    if (!scan_string(text, text_scratch_, true)) return false;
    out.assign(text.data(), text.size());
    return true;
}

bool JsonReader::read_i64(std::int64_t& out) {
    const int c = peek();
    if (c != '-' && !is_digit(c)) return refuse_kind("i64");
    Number n;
    if (!parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::positive:
            // A positive value above INT64_MAX is an invalid value, while any float is an invalid
            // type, so 1.0 is refused even though it is whole.
            if (n.magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
                return fail_data("invalid value: " + describe_number(false, n.magnitude) + ", expected i64");
            }
            out = static_cast<std::int64_t>(n.magnitude);
            return true;
        case Number::Kind::negative:
            // Unsigned 0 - magnitude wraps around to the two's-complement pattern, so a magnitude
            // of 2^63 becomes INT64_MIN and 0 stays 0.
            out = static_cast<std::int64_t>(0 - n.magnitude);
            return true;
        case Number::Kind::floating:
            break;
    }
    return fail_data("invalid type: floating point `" + format_float(n.value) + "`, expected i64");
}

bool JsonReader::read_bool(bool& out) {
    const int c = peek();
    if (c == 't') {
        ++cur_;
        if (!ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        ++cur_;
        if (!ident("alse")) return false;
        out = false;
        return true;
    }
    return refuse_kind("a boolean");
}

bool JsonReader::read_null(bool& was_null) {
    was_null = false;
    // If the next byte is not 'n', nothing is consumed and the caller reads the value itself.
    if (peek() != 'n') return true;
    ++cur_;
    if (!ident("ull")) return false;
    was_null = true;
    return true;
}

bool JsonReader::read_identifier(std::span<const std::string_view> variants, std::size_t& index) {
    // the cursor is just past the opening quote
    std::string_view name;
    if (!scan_string(name, text_scratch_, true)) return false;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == name) {
            index = i;
            return true;
        }
    }
    // For example: "unknown variant `x`, expected `a` or `b`". With three or more variants the
    // text switches to "one of" and a comma list.
    std::string message = "unknown variant `";
    message.append(name);
    message.append("`, expected ");
    const auto quoted_name = [&message](std::string_view v) {
        message.push_back('`');
        message.append(v);
        message.push_back('`');
    };
    if (variants.empty()) {
        message.append("there are no variants");
    } else if (variants.size() == 1) {
        quoted_name(variants[0]);
    } else if (variants.size() == 2) {
        quoted_name(variants[0]);
        message.append(" or ");
        quoted_name(variants[1]);
    } else {
        message.append("one of ");
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) message.append(", ");
            quoted_name(variants[i]);
        }
    }
    return fail_data(std::move(message));
}

bool JsonReader::read_variant(std::span<const std::string_view> variants, std::size_t& index) {
    const int c = peek();
    if (c == '"') {
        ++cur_;
        return read_identifier(variants, index);
    }
    if (c == '{') {
        // Besides a string, a one-key object whose value is null, such as {"a": null}, also names
        // a variant.
        if (!enter()) return false;
        if (peek() != '"') return refuse_kind("variant identifier");
        ++cur_;
        if (!read_identifier(variants, index)) return false;
        if (!colon()) return false;
        push_key(variants[index]);
        if (peek() != 'n') return refuse_kind("unit");
        ++cur_;
        if (!ident("ull")) return false;
        pop();
        // This gives back the depth taken by enter, before the closing brace is consumed here.
        ++depth_left_;
        const int d = peek();
        if (d == '}') {
            ++cur_;
            return true;
        }
        // A second key, or anything else after the null, fails as expected value.
        return fail(d == -1 ? msg::eof_object : msg::expected_value);
    }
    return fail(c == -1 ? msg::eof_value : msg::expected_value);
}

bool JsonReader::skip_value() {
    int c = peek();
    switch (c) {
        case -1:
            return fail(msg::eof_value);
        case 'n':
            ++cur_;
            return ident("ull");
        case 't':
            ++cur_;
            return ident("rue");
        case 'f':
            ++cur_;
            return ident("alse");
        case '-':
            ++cur_;
            // After the '-', the number body follows; a leading digit reaches skip_integer through
            // the default case.
            return skip_integer();
        case '"': {
            ++cur_;
            std::string_view unused;
            return scan_string(unused, text_scratch_, false);
        }
        case '[': {
            if (!enter()) return false;
            c = peek();
            if (c == ']') {
                close();
                return true;
            }
            // Right after '[', end of input gives eof_list. A trailing comma, as in [1,], fails in
            // the nested skip_value as expected value.
            if (c == -1) return fail(msg::eof_list);
            for (;;) {
                if (!skip_value()) return false;
                c = peek();
                if (c == ',') {
                    ++cur_;
                    continue;
                }
                if (c == ']') {
                    close();
                    return true;
                }
                return fail(c == -1 ? msg::eof_list : msg::expected_list_comma);
            }
        }
        case '{': {
            if (!enter()) return false;
            c = peek();
            if (c == '}') {
                close();
                return true;
            }
            for (;;) {
                c = peek();
                if (c != '"') return fail(c == -1 ? msg::eof_object : msg::key_must_be_string);
                ++cur_;
                std::string_view unused;
                // Keys of a skipped object are checked for syntax only, so repeated keys there go
                // unnoticed.
                if (!scan_string(unused, key_scratch_, false)) return false;
                if (!colon()) return false;
                if (!skip_value()) return false;
                c = peek();
                if (c == ',') {
                    ++cur_;
                    continue;
                }
                if (c == '}') {
                    close();
                    return true;
                }
                return fail(c == -1 ? msg::eof_object : msg::expected_object_comma);
            }
        }
        default:
            if (is_digit(c)) return skip_integer();
            return fail(msg::expected_value);
    }
}

// ---------------------------------------------------------------------------------------
// Containers

bool JsonReader::enter() {
    // Each nesting level uses one unit of depth_left_. Reaching zero fails before the bracket is
    // consumed, so the fault points at the bracket.
    if (--depth_left_ == 0) return fail(msg::recursion);
    ++cur_;
    return true;
}

JsonReader::Next JsonReader::next_key(bool& first, std::string_view& key) {
    int c = peek();
    // '}' ends the object here, even straight after the opening brace. After a comma it becomes a
    // trailing comma fault, further below.
    if (c == '}') return Next::end;
    if (c == ',' && !first) {
        ++cur_;
        c = peek();
    } else if (c == -1) {
        fail(msg::eof_object);
        return Next::fault;
    } else if (!first) {
        fail(msg::expected_object_comma);
        return Next::fault;
    }
    first = false;
    if (c == '"') {
        ++cur_;
        return scan_string(key, key_scratch_, true) ? Next::item : Next::fault;
    }
    // After a comma, '}' is a trailing comma, end of input is EOF, and anything else is a key that
    // is not a string.
    fail(c == '}' ? msg::trailing_comma : c == -1 ? msg::eof_value : msg::key_must_be_string);
    return Next::fault;
}

bool JsonReader::colon() {
    const int c = peek();
    if (c == ':') {
        ++cur_;
        return true;
    }
    return fail(c == -1 ? msg::eof_object : msg::expected_colon);
}

JsonReader::Next JsonReader::next_element(bool first) {
    const int c = peek();
    if (c == -1) {
        fail(msg::eof_list);
        return Next::fault;
    }
    if (c == ']') return Next::end;
    // For the first element no comma is expected; whatever stands there, even ',', is left for the
    // caller's value read to judge.
    if (first) return Next::item;
    if (c != ',') {
        fail(msg::expected_list_comma);
        return Next::fault;
    }
    ++cur_;
    const int d = peek();
    if (d == ']') {
        fail(msg::trailing_comma);
        return Next::fault;
    }
    if (d == -1) {
        fail(msg::eof_value);
        return Next::fault;
    }
    return Next::item;
}

bool JsonReader::end_fixed_array() {
    const int c = peek();
    if (c == ']') {
        close();
        return true;
    }
    if (c == -1) return fail(msg::eof_list);
    if (c == ',') {
        ++cur_;
        // One element too many is reported just after its comma. [1,2,3] against a 2-field table
        // fails as trailing characters, while [1,2,] fails as a trailing comma.
        return fail(peek() == ']' ? msg::trailing_comma : msg::trailing_characters);
    }
    return fail(msg::trailing_characters);
}

bool JsonReader::end_of_input() {
    // The record must end the input; any further value fails as trailing characters.
    if (peek() == -1) return true;
    return fail(msg::trailing_characters);
}

}  // namespace marovale::records
