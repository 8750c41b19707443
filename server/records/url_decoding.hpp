#pragma once
// Decoding of query strings and path segments.

#include <string>
#include <string_view>

namespace marovale::records {

// Each "%" and two hexadecimal digits (either case) becomes that byte; any other "%"
// stays as it is. "+" is left alone.
std::string percent_decode(std::string_view text);

// A query name or value: "+" becomes a space, then percent escapes are decoded, then
// every invalid UTF-8 sequence becomes U+FFFD (one per maximal invalid part).
std::string form_decode(std::string_view text);

// Replaces every maximal invalid UTF-8 part with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace marovale::records
