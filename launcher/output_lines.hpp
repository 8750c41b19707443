#pragma once
// Cutting a server's output stream into the lines the page shows.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/sys_result.hpp"

namespace marovale::launcher {

bool is_valid_utf8(std::string_view bytes);

// Reads through a buffer of 8192 bytes and hands over each line without its final line feed
// and a carriage return before it; an unended last line counts too. Stops at the end of the
// stream, at a read error, at a line that is not UTF-8 or when deliver answers false.
void forward_lines(const std::function<platform::SysResult<std::size_t>(char*, std::size_t)>& read,
                   const std::function<bool(std::string)>& deliver);

}  // namespace marovale::launcher
