/*
 * Validates UTF-8 strictly and splits a byte stream into lines. forward_lines keeps the unfinished
 * tail in pending across reads and passes each complete line through hand_over, which rejects
 * invalid UTF-8 and strips one trailing carriage return before calling deliver.
 */
#include "launcher/output_lines.hpp"

namespace marovale::launcher {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned lowest;
        unsigned code;
        // Lead bytes 0xc0, 0xc1 and anything above 0xf4 fall to the else branch. lowest rejects
        // overlong forms: e0 80 80 decodes to 0, which is below 0x800.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2, lowest = 0x80, code = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3, lowest = 0x800, code = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4, lowest = 0x10000, code = c & 0x07u;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = byte(i + k);
            if ((next & 0xc0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3fu);
        }
        // Also rejects surrogates and f4 90 80 80, which decodes to 0x110000.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

void forward_lines(const std::function<platform::SysResult<std::size_t>(char*, std::size_t)>& read,
                   const std::function<bool(std::string)>& deliver) {
    auto hand_over = [&](std::string line) {
        // A false answer here ends forwarding, exactly as when deliver declines.
        if (!is_valid_utf8(line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return deliver(std::move(line));
    };
    std::string pending;
    char buffer[8192];
    for (;;) {
        auto got = read(buffer, sizeof buffer);
        if (!got) return;
        if (*got == 0) {
            // The unended last line is delivered, and its answer is ignored because reading stops
            // anyway.
            if (!pending.empty()) hand_over(std::move(pending));
            return;
        }
        pending.append(buffer, *got);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!hand_over(pending.substr(start, end - start))) return;
        }
        // The erase runs only after the loop: reading "ab\ncd" delivers "ab" and keeps "cd" until
        // more bytes or the end arrive.
        pending.erase(0, start);
    }
}

}  // namespace marovale::launcher
