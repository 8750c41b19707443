#pragma once
// The real server process: marovale-server in managed mode, its output carried to the event
// loop by two reader threads, its end noticed by an exit watch and a 150 ms check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "launcher/controller.hpp"
#include "platform/event_loop.hpp"

namespace marovale::launcher {

struct ServerEvents {
    // Runs on the loop thread for every output line of the run.
    std::function<void(std::uint64_t generation, std::string line)> line;
    // Runs on the loop thread every 150 ms while the process is held, and when it ends.
    std::function<void()> wake;
};

StartOutcome start_server_process(const std::filesystem::path& server_dir,
                                  std::uint64_t generation, platform::EventLoop& loop,
                                  ServerEvents events);

}  // namespace marovale::launcher
