#pragma once
// Numbered names for tests that make many accounts, roles or messages.

#include <string>
#include <string_view>

namespace marovale::test {

// "prefix" followed by the number. Appending, not prepending: g++ 12 warns falsely (-Wrestrict)
// about a literal put in front of a temporary string once the call is inlined.
inline std::string numbered(std::string_view prefix, long long n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

}  // namespace marovale::test
