#pragma once
// The control page and the two channels between it and the launcher.

#include <string>
#include <string_view>

#include "platform/web_window.hpp"

namespace marovale::launcher {

inline constexpr std::string_view kPageScheme = "marovale";
inline constexpr std::string_view kPageUrl = "marovale://launcher/";

// The page built into the program (generated from launcher/page/ at build time).
std::string_view launcher_page();

// Every request of the scheme gets the page, whatever it asks for.
platform::SchemeReply serve_launcher_page(std::string_view url);

// The view may show the launcher page and nothing else.
bool allow_launcher_navigation(std::string_view url);

// Whether a message comes from the launcher page: scheme and host in any letter case,
// path exactly "/", no query.
bool is_launcher_page_url(std::string_view url);

// text as a JSON string: quotes, backslashes and control characters escaped, the rest as is.
std::string json_string(std::string_view text);

// The script calling one page function with one text, such as appendLog("…").
std::string page_call(std::string_view function, std::string_view text);

}  // namespace marovale::launcher
