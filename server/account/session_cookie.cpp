/*
 * Makes session tokens, hashes them, finds the session token in a Cookie header and builds the
 * Set-Cookie value. A token is 32 random bytes in URL-safe Base64. Only its SHA-256 digest is
 * stored, and the raw token travels only in the cookie. Parsing accepts a value only if it is
 * exactly 43 characters from that alphabet.
 */
#include "server/account/session_cookie.hpp"

#include <openssl/evp.h>

#include "platform/random.hpp"
#include "server/account/base64.hpp"

namespace marovale {
namespace {

// URL-safe Base64 alphabet without padding, so '=' and '+' never appear in a valid token.
bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only spaces and tabs are trimmed around each cookie piece.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> new_session_token() {
    std::uint8_t bytes[32];
    if (!platform::random_bytes(bytes, sizeof bytes)) return std::nullopt;
    // 32 bytes are 256 bits; at 6 bits per character that makes 43 characters with no padding.
    return base64url_encode(bytes, sizeof bytes);
}

TokenDigest sha256_digest(std::string_view bytes) {
    TokenDigest out{};
    unsigned int length = 0;
    // SHA-256 through EVP cannot fail short of a broken library; the zero digest then
    // matches no stored row.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::optional<std::string_view> session_cookie_value(std::optional<std::string_view> cookie_header,
                                                     std::string_view cookie_name) {
    if (!cookie_header) return std::nullopt;
    std::string_view header = *cookie_header;
    // A single non-printable byte other than tab rejects the whole header, so any returned view
    // holds only printable ASCII.
    for (unsigned char c : header)
        if ((c < 0x20 || c > 0x7E) && c != '\t') return std::nullopt;

    while (true) {
        std::size_t semi = header.find(';');
        std::string_view piece = trim_blanks(header.substr(0, semi));
        std::size_t eq = piece.find('=');
        // The name must match exactly, including case; pieces without '=' are skipped. The first
        // match decides: for "a=1; sid=x", "a=1" is passed over, and "sid=x" fails the length
        // check, so the result is nothing and no later piece is tried.
        if (eq != std::string_view::npos && piece.substr(0, eq) == cookie_name) {
            std::string_view value = piece.substr(eq + 1);
            if (value.size() != kTokenChars) return std::nullopt;
            for (char c : value)
                if (!is_token_char(c)) return std::nullopt;
            return value;
        }
        if (semi == std::string_view::npos) return std::nullopt;
        header.remove_prefix(semi + 1);
    }
}

Result<std::string> session_cookie_header(std::string_view cookie_name, std::string_view value, std::int64_t max_age) {
    std::string text;
    text.reserve(cookie_name.size() + value.size() + 64);
    text += cookie_name;
    text += '=';
    text += value;
    text += "; Path=/; HttpOnly; SameSite=Strict; Max-Age=";
    text += std::to_string(max_age);
    // The check covers the name, the value and the attributes together; any control byte other
    // than tab, or DEL, gives 500.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return kOperationFailed;
    return text;
}

}  // namespace marovale
