/*
 * Draws the window icon once, on first request, by sampling each of the 64×64 pixels on a 4×4
 * grid. Samples inside a rounded square set the alpha. Samples that also lie within 3.4 units of
 * the four-segment letter stroke pull the colour from blue toward white. window_icon keeps the
 * result in a function-local static, so every call returns the same buffer.
 */
#include "launcher/icon.hpp"

#include <algorithm>
#include <cmath>

namespace marovale::launcher {
namespace {

struct Point {
    double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    // Projects p onto the line through a and b, clamping the parameter to 0..1 so that points
    // beyond either end measure to the nearer endpoint; a and b must differ, or the divisor is
    // zero.
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
    return std::sqrt(cx * cx + cy * cy);
}

bool inside_rounded_square(Point p) {
    constexpr double lo = 2, hi = 62, radius = 14;
    // Clamping to the core square shrunk by the radius gives the nearest core point. For example,
    // (3,3) clamps to (16,16), which is about 18.4 away, beyond 14, so the corner stays
    // transparent.
    double cx = std::clamp(p.x, lo + radius, hi - radius);
    double cy = std::clamp(p.y, lo + radius, hi - radius);
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

bool on_letter(Point p) {
    static constexpr Point stroke[] = {{19, 45}, {19, 19}, {32, 35}, {45, 19}, {45, 45}};
    for (std::size_t i = 0; i + 1 < std::size(stroke); ++i) {
        if (distance_to_segment(p, stroke[i], stroke[i + 1]) <= 3.4) return true;
    }
    return false;
}

std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> draw() {
    std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> pixels{};
    constexpr int samples = 4;  // per axis, for smooth edges
    for (int y = 0; y < kWindowIconSize; ++y) {
        for (int x = 0; x < kWindowIconSize; ++x) {
            int square = 0, letter = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Sample centres sit at offsets 0.125, 0.375, 0.625 and 0.875 within the
                    // pixel.
                    Point p{x + (sx + 0.5) / samples, y + (sy + 0.5) / samples};
                    if (inside_rounded_square(p)) {
                        ++square;
                        if (on_letter(p)) ++letter;
                    }
                }
            }
            // cover becomes alpha, while white is measured only among inside samples, so edges are
            // not darkened. For example, 8 of 16 inside with 4 on the letter gives alpha
            // lround(127.5)=128 and red lround(40+215·0.5)=148.
            double cover = static_cast<double>(square) / (samples * samples);
            double white = square > 0 ? static_cast<double>(letter) / square : 0;
            auto mix = [&](double blue, double light) {
                return static_cast<std::uint8_t>(std::lround(blue + (light - blue) * white));
            };
            std::uint8_t* px = &pixels[static_cast<std::size_t>((y * kWindowIconSize + x) * 4)];
            px[0] = mix(0x28, 0xff);
            px[1] = mix(0x69, 0xff);
            px[2] = mix(0xc4, 0xff);
            px[3] = static_cast<std::uint8_t>(std::lround(cover * 255));
        }
    }
    return pixels;
}

}  // namespace

const std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>& window_icon() {
    // The local static is built on the first call only, and that initialisation is thread-safe in
    // C++.
    static const auto pixels = draw();
    return pixels;
}

}  // namespace marovale::launcher
