/*
 * Implements ControllerHost for the desktop. open builds the window options and wires page
 * messages and close requests to the controller before returning the object. The controller's
 * decisions come back as page scripts, as server starts bound to this window's loop, and as a quit
 * that records the exit code. Page commands and server events reach the controller as loop events,
 * whereas close requests call it directly from the window callback.
 */
#include "launcher/window.hpp"

#include "launcher/icon.hpp"
#include "launcher/page.hpp"
#include "launcher/server_process.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace marovale::launcher {

LauncherWindow::LauncherWindow(std::filesystem::path server_dir)
    : server_dir_(std::move(server_dir)) {}

LauncherWindow::~LauncherWindow() = default;

platform::SysResult<std::unique_ptr<LauncherWindow>> LauncherWindow::open(
    std::filesystem::path server_dir) {
    // The constructor is private, so the object is built with new here. raw lets the window
    // callbacks reach the object, and those callbacks are held by window_, which the object owns.
    std::unique_ptr<LauncherWindow> self(new LauncherWindow(std::move(server_dir)));
    LauncherWindow* raw = self.get();
    const auto& icon = window_icon();

    platform::WebWindowOptions options;
    options.title = "Marovale Server";
    options.width = 680;
    options.height = 500;
    options.min_width = 430;
    options.min_height = 350;
    options.icon_size = kWindowIconSize;
    // The pointer refers to the static buffer from window_icon, which lives as long as the
    // program.
    options.icon_rgba = icon.data();
    options.background = platform::Rgba8{0x15, 0x16, 0x1a, 0xff};
    options.scheme = std::string(kPageScheme);
    options.start_url = std::string(kPageUrl);
    options.serve = serve_launcher_page;
    options.allow_navigation = allow_launcher_navigation;
    // The poster is taken once here and copied into the callback, so messages can be posted from
    // the web view's callback.
    options.on_message = [raw, poster = raw->loop_.poster()](std::string_view text,
                                                         std::string_view page_url) {
        raw->forward_page_command(poster, text, page_url);
    };
    options.on_close_request = [raw] { raw->controller_.on_close_request(); };

    auto window = platform::WebWindow::open(std::move(options));
    // On failure self is destroyed here and only the error text is returned.
    if (!window) return platform::SysError{window.error()};
    self->window_ = std::move(window.value());
    return self;
}

void LauncherWindow::forward_page_command(const platform::EventLoop::Poster& poster,
                                          std::string_view text, std::string_view page_url) {
    if (!is_launcher_page_url(page_url)) return;  // another page's messages are dropped
    // Commands travel as events, so the controller never runs inside a web view callback.
    poster.post([this, command = std::string(text)] { controller_.on_command(command); });
}

int LauncherWindow::run() {
    loop_.run();
    // exit_code_ stays 0 unless quit set it before the loop ended.
    return exit_code_;
}

void LauncherWindow::run_page_script(std::string script) { window_->run_script(std::move(script)); }

StartOutcome LauncherWindow::start_server(std::uint64_t generation) {
    ServerEvents events;
    // These lambdas capture this and run on the loop thread, because the server code posts lines
    // and fires wakes through loop_.
    events.line = [this](std::uint64_t run, std::string line) { controller_.on_line(run, line); };
    events.wake = [this] { controller_.on_wake(); };
    return start_server_process(server_dir_, generation, loop_, std::move(events));
}

std::chrono::nanoseconds LauncherWindow::now() { return platform::monotonic_now(); }

unsigned LauncherWindow::processors() { return platform::processor_count(); }

void LauncherWindow::quit(int exit_code) {
    // The code is stored before the loop stops, so run() returns it.
    exit_code_ = exit_code;
    loop_.quit();
}

}  // namespace marovale::launcher
