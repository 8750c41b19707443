#pragma once
// The launcher's window: the control page in a web view, wired to the controller and to the
// real server process.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "launcher/controller.hpp"
#include "platform/event_loop.hpp"
#include "platform/sys_result.hpp"
#include "platform/web_window.hpp"

namespace marovale::launcher {

class LauncherWindow final : private ControllerHost {
public:
    // Opens the window; server_dir holds marovale-server. After platform::start_desktop().
    static platform::SysResult<std::unique_ptr<LauncherWindow>> open(
        std::filesystem::path server_dir);
    ~LauncherWindow() override;

    // Runs the event loop until the controller ends it; answers the exit code it set.
    int run();

    platform::EventLoop& loop() { return loop_; }
    platform::WebWindow& window() { return *window_; }
    const Controller& controller() const { return controller_; }
    bool finished() const { return loop_.quit_requested(); }

private:
    explicit LauncherWindow(std::filesystem::path server_dir);
    void forward_page_command(const platform::EventLoop::Poster& poster, std::string_view text,
                              std::string_view page_url);

    void run_page_script(std::string script) override;
    StartOutcome start_server(std::uint64_t generation) override;
    std::chrono::nanoseconds now() override;
    unsigned processors() override;
    void quit(int exit_code) override;

    std::filesystem::path server_dir_;
    platform::EventLoop loop_;
    std::unique_ptr<platform::WebWindow> window_;
    Controller controller_{*this};
    int exit_code_ = 0;
};

}  // namespace marovale::launcher
