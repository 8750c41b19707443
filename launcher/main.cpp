#include <string>

#include "launcher/window.hpp"
#include "platform/process.hpp"
#include "platform/web_window.hpp"

namespace {

// Start-up failures end in a message box and exit code 0.
int fail_to_open(const std::string& why) {
    marovale::platform::show_error_message("Marovale Server", "Не удалось открыть лаунчер.\n" + why);
    return 0;
}

int launcher_main() {
    using namespace marovale;
    auto desktop = platform::start_desktop();
    if (!desktop) return fail_to_open(desktop.error());
    auto server_dir = platform::executable_dir();
    if (!server_dir) return fail_to_open("Не найдена папка сервера.");
    auto window = launcher::LauncherWindow::open(*server_dir);
    if (!window) return fail_to_open(window.error());
    // The server starts only when the page asks for it.
    return window.value()->run();
}

}  // namespace

int main() { return launcher_main(); }
