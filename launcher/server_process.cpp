/*
 * Wraps a started marovale-server in RunningServer, which holds the process, its input pipe and
 * two loop sources. start_server_process runs it with --managed in server_dir. It then starts one
 * detached reader thread for each of the output and error streams, and these post lines tagged
 * with the run's generation to the loop. Finally it arms the 150 ms timer and the exit watch, both
 * of which call wake. Destroying RunningServer drops both Sources and so ends its wake-ups.
 */
#include "launcher/server_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "launcher/output_lines.hpp"
#include "platform/process.hpp"

namespace marovale::launcher {
namespace {

constexpr auto kCheckPeriod = std::chrono::milliseconds(150);

class RunningServer final : public ServerProcess {
public:
    RunningServer(platform::ChildProcess process, platform::PipeWriter input)
        : process_(std::move(process)), input_(std::move(input)) {}

    void watch(platform::EventLoop& loop, const std::function<void()>& wake) {
        // Both sources call the same wake. The timer also covers systems where watch_exit returns
        // an empty Source.
        timer_ = loop.every(kCheckPeriod, wake);
        exit_watch_ = loop.watch_exit(process_, wake);
    }

    std::optional<std::string> send_stop() override {
        // Once the input is closed, every later call returns nothing. The close runs even after a
        // failed write, so the server still sees its input end.
        if (!input_.is_open()) return std::nullopt;
        auto written = input_.write_all("stop\n");
        input_.close();  // the end of input stops the server too
        if (!written) return written.error();
        return std::nullopt;
    }

    ProcessCheck check() override {
        auto status = process_.try_wait();
        // try_wait has three outcomes: an error becomes failed with its text, no status yet means
        // running, and a status means ended.
        if (!status) return ProcessCheck{ProcessCheck::Kind::failed, {}, status.error()};
        if (!*status) return ProcessCheck{};
        return ProcessCheck{ProcessCheck::Kind::ended, **status, {}};
    }

    // The result of kill is dropped; later checks show whether the process actually ended.
    void kill() override { (void)process_.kill(); }

    std::optional<std::chrono::nanoseconds> cpu_time() override {
        auto time = process_.cpu_time();
        if (!time) return std::nullopt;
        return *time;
    }

    std::optional<std::uint64_t> resident_bytes() override {
        auto bytes = process_.resident_bytes();
        if (!bytes) return std::nullopt;
        return *bytes;
    }

private:
    platform::ChildProcess process_;
    platform::PipeWriter input_;
    platform::EventLoop::Source timer_;
    platform::EventLoop::Source exit_watch_;
};

// Body of a reader thread: every line of one output stream to the loop, until either ends.
void forward_server_output(platform::PipeReader pipe, platform::EventLoop::Poster poster,
                           std::uint64_t generation,
                           std::function<void(std::uint64_t, std::string)> line) {
    // post answers false once the loop is gone, which stops reading. Each job carries its own copy
    // of line, generation and text, because it runs later on the loop thread.
    forward_lines(
        [&](char* buffer, std::size_t size) { return pipe.read_some(buffer, size); },
        [&](std::string text) {
            return poster.post([line, generation, text = std::move(text)] { line(generation, text); });
        });
    pipe.close();
}

void start_reader(platform::PipeReader pipe, const platform::EventLoop::Poster& poster,
                  std::uint64_t generation,
                  const std::function<void(std::uint64_t, std::string)>& line) {
    try {
        // The thread receives the pipe by move and copies of poster and line. It is detached, so
        // nothing joins it and it ends with its stream.
        std::thread(forward_server_output, std::move(pipe), poster, generation, line).detach();
    } catch (const std::system_error&) {
        // Without its readers the launcher cannot follow the server at all.
        std::fputs("failed to spawn thread\n", stderr);
        // _Exit ends the process at once, without running destructors or atexit handlers.
        std::_Exit(101);
    }
}

}  // namespace

StartOutcome start_server_process(const std::filesystem::path& server_dir,
                                  std::uint64_t generation, platform::EventLoop& loop,
                                  ServerEvents events) {
    auto started = platform::ChildProcess::start(server_dir / "marovale-server", {"--managed"},
                                                 server_dir);
    // On failure no process, reader or source exists; the system's text is the only result.
    if (!started) return StartOutcome{nullptr, started.error()};
    auto server = std::make_unique<RunningServer>(std::move(started->process),
                                                  std::move(started->input));
    auto poster = loop.poster();
    // Both streams share one line callback and one generation, so the controller sees their lines
    // mixed in arrival order.
    start_reader(std::move(started->output), poster, generation, events.line);
    start_reader(std::move(started->errors), poster, generation, events.line);
    server->watch(loop, events.wake);
    return StartOutcome{std::move(server), {}};
}

}  // namespace marovale::launcher
