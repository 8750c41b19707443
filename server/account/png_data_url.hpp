#pragma once
// The check of icon images: a PNG data URL of exactly size by size pixels.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marovale {

// "data:image/png;base64," then canonical standard Base64 of at most max_chars characters whose
// bytes start with the PNG signature and an IHDR of width and height size. Only those 24 bytes
// are looked at. Server icons: 128 and 96000; role icons: 64 and 24000.
bool check_png_data_url(std::string_view text, std::uint32_t size, std::size_t max_chars);

}  // namespace marovale
