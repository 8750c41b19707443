/*
 * Tests check_png_data_url against synthetic PNG data URLs. The URL must have the exact lowercase
 * prefix and strict padded standard base64. Behind it must be the PNG signature and an IHDR chunk
 * of length 13 whose square width and height equal the given side. The text after the prefix may
 * not exceed the character limit. The helpers build only the 24 header bytes plus filler, with no
 * real image data or checksums. The local encoder writes padded standard base64 so that cases can
 * damage padding, alphabet, unused bits or layout one at a time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/account/png_data_url.hpp"

namespace marovale {
namespace {

// Each full three-byte group becomes four characters. A leftover one or two bytes become two or
// three characters plus "==" or "=". Example: 41 bytes are 13 groups (39 bytes) plus 2, giving 52
// + 3 characters and one "=", 56 in all.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes are promoted to int before shifting, so the 24-bit group is built without
        // losing high bits.
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += a[(n >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += a[(n >> 6) & 63];
        out += "=";
    }
    return out;
}

// Writes big-endian, the byte order PNG uses for lengths, width and height.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// Signature, then an IHDR chunk of the given size, then tail bytes of filler.
std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height, std::size_t tail = 17) {
    // Signature (8) + length (4) + "IHDR" (4) + width (4) + height (4) = 24 bytes before the
    // filler.
    std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put32(v, 13);
    v.insert(v.end(), {'I', 'H', 'D', 'R'});
    put32(v, width);
    put32(v, height);
    // i*7 cut to a byte varies the filler, so different tail lengths give different base64 text.
    for (std::size_t i = 0; i < tail; ++i) v.push_back(static_cast<std::uint8_t>(i * 7));
    return v;
}

const std::string kPrefix = "data:image/png;base64,";

std::string url(const std::vector<std::uint8_t>& bytes) { return kPrefix + base64(bytes); }

struct PngCase {
    const char* what;
    std::string text;
    bool ok;
};

TEST(AccountPngDataUrl, ChecksPrefixBase64AndHeader) {
    auto good = png(128, 128);
    std::string good_b64 = base64(good);
    // 24 + 17 = 41 bytes; 41 mod 3 = 2 leaves one "=".
    ASSERT_EQ(good_b64.back(), '=');  // 41 bytes: one padding character
    auto jpeg = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0};
    jpeg.resize(40, 0);

    std::string unpadded = good_b64;
    while (unpadded.back() == '=') unpadded.pop_back();
    std::string with_break = good_b64.substr(0, 20) + "\n" + good_b64.substr(20);
    // Non-zero unused bits in the last data character before "=".
    std::string dirty = good_b64;
    // The two bytes before the "=" fill 16 of the 18 bits that three characters carry, so two bits
    // are unused. Bumping the character sets one of them.
    dirty[dirty.size() - 2] = static_cast<char>(dirty[dirty.size() - 2] + 1);

    auto bad_chunk_length = good;
    // Bytes 8 to 11 hold the IHDR length, so index 11 is its low byte: 13 becomes 14.
    bad_chunk_length[11] = 14;
    auto bad_chunk_name = good;
    // Index 12 is the first letter of the chunk name; the lowercase 'i' must be refused.
    bad_chunk_name[12] = 'i';

    // Every case runs with side 128 and a 96000-character limit. "23 bytes" is one short of the
    // header, and "huge width" keeps 128 in its low bits, so the width must be compared whole.
    const PngCase cases[] = {
        {"128 by 128", url(good), true},
        {"exactly the 24 header bytes", url(png(128, 128, 0)), true},
        {"23 bytes", kPrefix + base64(std::vector<std::uint8_t>(good.begin(), good.begin() + 23)), false},
        {"128 by 129", url(png(128, 129)), false},
        {"129 by 128", url(png(129, 128)), false},
        {"64 by 64", url(png(64, 64)), false},
        {"huge width", url(png(0x80000080, 128)), false},
        {"JPEG bytes", url(jpeg), false},
        {"JPEG media type", "data:image/jpeg;base64," + good_b64, false},
        {"prefix in capitals", "DATA:IMAGE/PNG;BASE64," + good_b64, false},
        {"prefix alone", kPrefix, false},
        {"empty", "", false},
        {"padding removed", kPrefix + unpadded, false},
        {"split into lines", kPrefix + with_break, false},
        {"trailing space", url(good) + " ", false},
        {"unused bits set", kPrefix + dirty, false},
        {"padding in the middle", kPrefix + good_b64.substr(0, 4) + "=" + good_b64.substr(5), false},
        {"IHDR length 14", url(bad_chunk_length), false},
        {"chunk name ihDR", url(bad_chunk_name), false},
    };
    // The case name is printed with any mismatch.
    for (const auto& c : cases) EXPECT_EQ(check_png_data_url(c.text, 128, 96000), c.ok) << c.what;
}

TEST(AccountPngDataUrl, UrlSafeAlphabetIsRefused) {
    // Find filler that makes the standard encoding hold "+" or "/", then swap them.
    for (std::size_t tail = 0; tail < 200; ++tail) {
        // Tail lengths are tried in turn until the standard encoding contains "+" or "/". Each is
        // first checked to be accepted, so that swapping to "-" and "_" alone causes the refusal.
        std::string b64 = base64(png(128, 128, tail));
        if (b64.find_first_of("+/") == std::string::npos) continue;
        ASSERT_TRUE(check_png_data_url(kPrefix + b64, 128, 96000));
        for (auto& ch : b64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
        EXPECT_FALSE(check_png_data_url(kPrefix + b64, 128, 96000));
        return;
    }
    FAIL() << "no filler gave + or /";
}

TEST(AccountPngDataUrl, CharacterLimitCountsTheRestAfterThePrefix) {
    // 72000 bytes encode to exactly 96000 characters.
    std::string exact = url(png(128, 128, 72000 - 24));
    // 72000 bytes are 24000 full groups, exactly 96000 characters with no padding.
    ASSERT_EQ(exact.size() - kPrefix.size(), 96000u);
    EXPECT_TRUE(check_png_data_url(exact, 128, 96000));
    // 72001 bytes add one leftover byte, which gives 4 more characters (two plus "=="), so 96004
    // after the prefix.
    std::string over = url(png(128, 128, 72001 - 24));
    ASSERT_GT(over.size() - kPrefix.size(), 96000u);
    EXPECT_FALSE(check_png_data_url(over, 128, 96000));
    // Raising the limit to that exact length accepts the same URL, so the limit was the only
    // reason for the refusal.
    EXPECT_TRUE(check_png_data_url(over, 128, over.size() - kPrefix.size()));
}

TEST(AccountPngDataUrl, RoleIconSize) {
    // Role icons use side 64 and a 24000-character limit.
    EXPECT_TRUE(check_png_data_url(url(png(64, 64)), 64, 24000));
    EXPECT_FALSE(check_png_data_url(url(png(128, 128)), 64, 24000));
    // 24 + 18000 = 18024 bytes are 6008 groups, 24032 characters, over the limit even though the
    // size is right.
    EXPECT_FALSE(check_png_data_url(url(png(64, 64, 18000)), 64, 24000));
}

}  // namespace
}  // namespace marovale
