/*
 * Checks an icon data URL cheaply: the prefix, a length cap before any decoding, strict Base64,
 * then the 16 fixed head bytes and two size fields.
 */
#include "server/account/png_data_url.hpp"

#include <cstring>

#include "server/account/base64.hpp"

namespace marovale {

bool check_png_data_url(std::string_view text, std::uint32_t size, std::size_t max_chars) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (!text.starts_with(prefix)) return false;
    std::string_view rest = text.substr(prefix.size());
    if (rest.size() > max_chars) return false;
    auto bytes = base64_decode_canonical(rest);
    if (!bytes || bytes->size() < 24) return false;

    static constexpr std::uint8_t head[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                              0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
    const std::uint8_t* b = bytes->data();
    if (std::memcmp(b, head, sizeof head) != 0) return false;
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    // Bytes 16 to 19 and 20 to 23 are the big-endian width and height; both must equal size, so
    // only a square of that size passes.
    return be32(b + 16) == size && be32(b + 20) == size;
}

}  // namespace marovale
