#pragma once
// What the launcher does about the server: plain C++, driven by events, no window in sight.
// The host carries its decisions out (page scripts, starting the process, ending the loop).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace marovale::launcher {

using platform::ExitStatus;

// The answer to "has the server ended?", asked without waiting.
struct ProcessCheck {
    enum class Kind { running, ended, failed };
    Kind kind = Kind::running;
    ExitStatus status;  // when ended
    std::string error;  // when failed: the system's text
};

// One started server process, as the controller uses it.
class ServerProcess {
public:
    virtual ~ServerProcess() = default;
    // Writes "stop" and a line end, then closes the server's input whatever happened;
    // the system's text when the write failed. Later calls do nothing.
    virtual std::optional<std::string> send_stop() = 0;
    virtual ProcessCheck check() = 0;
    virtual void kill() = 0;
    virtual std::optional<std::chrono::nanoseconds> cpu_time() = 0;
    virtual std::optional<std::uint64_t> resident_bytes() = 0;
};

struct StartOutcome {
    std::unique_ptr<ServerProcess> process;  // none when the start failed
    std::string error;
};

class ControllerHost {
public:
    virtual ~ControllerHost() = default;
    virtual void run_page_script(std::string script) = 0;
    // Starts marovale-server as run number generation; its output lines come back through
    // Controller::on_line with that number.
    virtual StartOutcome start_server(std::uint64_t generation) = 0;
    virtual std::chrono::nanoseconds now() = 0;
    virtual unsigned processors() = 0;
    virtual void quit(int exit_code) = 0;
};

// The text after the banner's "  |  http://127.0.0.1:", or none.
std::optional<std::string_view> find_server_address(std::string_view line);
// A port as the banner writes it: an optional "+", then only decimal digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The log line for a server that has ended.
std::string exit_message(const ExitStatus& status);
// The showMetrics argument, keys in the page's order.
std::string metrics_json(std::optional<double> cpu, std::optional<std::uint64_t> memory_bytes,
                         std::uint64_t uptime_seconds);

// CPU share, memory and uptime of the online server, every 2 seconds.
class MetricsSampler {
public:
    MetricsSampler(unsigned processors, std::chrono::nanoseconds now);
    // The showMetrics argument when a sample is due, else none.
    std::optional<std::string> sample(std::chrono::nanoseconds now, ServerProcess& process);

private:
    struct Reading {
        std::chrono::nanoseconds at;
        std::chrono::nanoseconds cpu;
    };
    double processors_;
    std::optional<Reading> previous_;
    std::chrono::nanoseconds online_since_;
    std::chrono::nanoseconds next_due_;
};

class Controller {
public:
    explicit Controller(ControllerHost& host) : host_(host) {}

    void on_command(std::string_view text);
    void on_line(std::uint64_t generation, std::string_view text);
    // The periodic wake-up while a server runs, or word that the process has ended.
    void on_wake();
    void on_close_request();

    // While true the host wakes the controller at least every 150 ms.
    bool has_server() const { return child_ != nullptr; }
    std::uint64_t generation() const { return generation_; }

private:
    enum class Stage { starting, online, stopping };
    struct Child {
        std::unique_ptr<ServerProcess> process;
        Stage stage = Stage::starting;
        std::optional<MetricsSampler> sampler;
    };

    void call(std::string_view function, std::string_view text);
    void start_server();
    void stop_server();
    void check_server();  // after every event

    ControllerHost& host_;
    std::unique_ptr<Child> child_;
    std::uint64_t generation_ = 0;
    bool restart_pending_ = false;
    bool quitting_ = false;
};

}  // namespace marovale::launcher
