/*
 * Serves the built-in page for any scheme request, with a content policy that admits only inline
 * scripts and styles. It also decides which URLs count as the launcher page and builds scripts
 * that call a page function with JSON-escaped text.
 */
#include "launcher/page.hpp"

#include "server/records/json_writer.hpp"

#include <cstdio>

namespace marovale::launcher {
namespace {

// Lowercases ASCII letters only; every other byte is compared exactly, with no dependence on
// locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

platform::SchemeReply serve_launcher_page(std::string_view) {
    platform::SchemeReply reply;
    reply.status = 200;
    reply.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
         "frame-ancestors 'none'; base-uri 'none'"},
    };
    reply.body = launcher_page();
    return reply;
}

bool allow_launcher_navigation(std::string_view url) { return url == kPageUrl; }

bool is_launcher_page_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    if (!equal_ignoring_case(url.substr(0, scheme_end), kPageScheme)) return false;
    std::string_view rest = url.substr(scheme_end + 3);
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return false;
    if (!equal_ignoring_case(rest.substr(0, path_start), "launcher")) return false;
    std::string_view path = rest.substr(path_start);
    if (auto fragment = path.find('#'); fragment != std::string_view::npos) {
        path = path.substr(0, fragment);
    }
    return path == "/";
}

std::string json_string(std::string_view text) {
    // The page receives texts exactly as the server's JSON answers write them.
    records::JsonWriter writer;
    writer.string(text);
    return writer.take();
}

// For example, function "appendLog" with text hi yields appendLog("hi").
std::string page_call(std::string_view function, std::string_view text) {
    std::string script(function);
    script += '(';
    script += json_string(text);
    script += ')';
    return script;
}

}  // namespace marovale::launcher
