#pragma once
#include <cstring>
#include <string>

#include "platform/sys_result.hpp"

namespace marovale::platform {

// The text of an errno value in the form the user interface shows after its own prefix.
inline SysError errno_error(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU form
    return SysError{std::string(text) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace marovale::platform
