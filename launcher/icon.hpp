#pragma once
#include <array>
#include <cstdint>

namespace marovale::launcher {

inline constexpr int kWindowIconSize = 64;

// The window icon: a white "M" on a blue rounded square, 8-bit straight-alpha RGBA.
const std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>& window_icon();

}  // namespace marovale::launcher
