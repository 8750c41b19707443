/*
 * Encodes bytes as unpadded URL-safe Base64 and strictly decodes standard Base64. The encoder
 * takes whole 3-byte groups, then a 1- or 2-byte tail; the decoder gathers 6 bits per character
 * and writes a byte whenever 8 are held.
 */
#include "server/account/base64.hpp"

#include <array>

namespace marovale {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its 6-bit value in the standard alphabet and everything else, "=" included, to
// -1; built at compile time.
constexpr std::array<std::int8_t, 256> standard_values() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kStandardValues = standard_values();

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // The exact unpadded length: 1 byte gives (4+2)/3 = 2 characters, 2 bytes give 3, 3 bytes give
    // 4.
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += kUrlAlphabet[(n >> 6) & 63];
        out += kUrlAlphabet[n & 63];
    }
    if (size - i == 1) {
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
    } else if (size - i == 2) {
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += kUrlAlphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // At most two trailing "=" count as padding; any further "=" falls among the data characters
    // and is refused there.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t data_chars = text.size() - padding;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    int last = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        int v = kStandardValues[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;  // also any "=" before the padding
        last = v;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps only the bits not yet written, so acc holds fewer than 8 bits after each byte.
            acc &= (1u << bits) - 1;
        }
    }
    // One "=" leaves 2 unused bits in the last data character, two leave 4.
    if (padding == 1 && (last & 0x3) != 0) return std::nullopt;
    // For example a last value of 4 passes with one "=", since 4 & 3 is 0, while 5 is refused; so
    // each byte string has exactly one accepted text.
    if (padding == 2 && (last & 0xF) != 0) return std::nullopt;
    return out;
}

}  // namespace marovale
