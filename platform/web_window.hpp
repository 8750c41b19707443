#pragma once
// One top-level window filled by an embedded web view that shows a page the program serves
// itself. The view never opens a second window and never reloads its page.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys_result.hpp"

namespace marovale::platform {

struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0xff;
};

// The answer to a request of the window's own scheme, made from memory.
struct SchemeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string_view body;  // must stay valid for the life of the window
};

struct WebWindowOptions {
    std::string title;
    int width = 0, height = 0;          // inner size, logical pixels
    int min_width = 0, min_height = 0;  // logical pixels
    int icon_size = 0;                  // a square icon of icon_size² straight-alpha RGBA pixels
    const std::uint8_t* icon_rgba = nullptr;
    Rgba8 background;  // painted until the page paints, so nothing flashes
    std::string scheme;     // a scheme of the program's own, answered by serve
    std::string start_url;  // loaded once when the window opens
    std::function<SchemeReply(std::string_view url)> serve;
    // Asked for every navigation of the view, the first one included.
    std::function<bool(std::string_view url)> allow_navigation;
    // Page script calls window.ipc.postMessage(text); page_url is the address of the page
    // that the view shows when the message arrives.
    std::function<void(std::string_view text, std::string_view page_url)> on_message;
    // The person asks to close the window. It stays open: the program decides.
    std::function<void()> on_close_request;
};

class WebWindow {
public:
    // Must run on the event loop's thread, after start_desktop().
    static SysResult<std::unique_ptr<WebWindow>> open(WebWindowOptions options);
    virtual ~WebWindow() = default;

    // Runs script in the page; its result and any failure are dropped.
    virtual void run_script(std::string script) = 0;
    // Runs script in the page and hands over its result written as JSON.
    virtual void evaluate(std::string script, std::function<void(SysResult<std::string>)> done) = 0;
    // Acts as if the person had asked to close the window.
    virtual void request_close() = 0;
    // Navigations and new windows the view has refused so far: says that an attempt to leave
    // the page has been decided, where nothing on the page changes.
    virtual std::uint64_t refused_navigations() const = 0;
};

// Connects to the display; before any window or message box.
SysStatus start_desktop();

// A modal error message without owner window; returns when the person has closed it.
void show_error_message(std::string_view caption, std::string_view text);

}  // namespace marovale::platform
