/*
 * Runs the server as a child process for a desktop page and keeps the page informed through script
 * calls. Page commands, server output lines, wake-ups and close requests each update state and
 * then end in check_server. check_server polls the child, sends metrics while it is online, and on
 * exit or failure reports, drops the child and then either quits or restarts. A generation number
 * tags each child's output, so lines from an earlier child are ignored. A child moves from
 * starting to online when its banner shows a valid port, and to stopping once a stop is sent.
 */
#include "launcher/controller.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "launcher/page.hpp"

namespace marovale::launcher {
namespace {

// A line holding this text is the server's address banner; whatever follows it is read as the
// port.
constexpr std::string_view kBannerPattern = "  |  http://127.0.0.1:";
constexpr auto kSamplePeriod = std::chrono::seconds(2);

}  // namespace

std::optional<std::string_view> find_server_address(std::string_view line) {
    auto at = line.find(kBannerPattern);
    if (at == std::string_view::npos) return std::nullopt;
    return line.substr(at + kBannerPattern.size());
}

// Accepts one optional '+' and then only digits. The bound is checked after every digit, so the
// value cannot overflow and "70000" fails at its fifth digit. Empty text, a lone '+' or any
// trailing character gives no port, while "0" is accepted.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Only exit code 0 counts as a normal stop. Otherwise the text names the signal, or gives the code
// in hex when its top bit is set and in decimal when it is not.
std::string exit_message(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::code && status.value == 0) return "Сервер остановлен.";
    std::string detail;
    if (status.kind == ExitStatus::Kind::signal) {
        detail = "signal: " + std::to_string(status.value) + " (" + status.signal_name + ")";
    } else if (status.value & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", status.value);
        detail = std::string("exit code: ") + hex;
    } else {
        detail = "exit code: " + std::to_string(status.value);
    }
    return "Сервер завершился с ошибкой (" + detail + ").";
}

std::string metrics_json(std::optional<double> cpu, std::optional<std::uint64_t> memory_bytes,
                         std::uint64_t uptime_seconds) {
    // cpu and memoryBytes become null when unknown, while uptimeSeconds is always a number.
    std::string json = "{\"cpu\":";
    if (cpu) {
        char number[32];
        // to_chars writes the shortest text that reads back as the same double, so 25.0 comes out
        // as "25" and needs the step below.
        auto [end, ec] = std::to_chars(number, number + sizeof number, *cpu);
        std::string_view written(number, static_cast<std::size_t>(end - number));
        json += written;
        // A JSON number with a fraction, as 25.0 rather than 25.
        if (written.find_first_of(".e") == std::string_view::npos) json += ".0";
    } else {
        json += "null";
    }
    json += ",\"memoryBytes\":";
    json += memory_bytes ? std::to_string(*memory_bytes) : "null";
    json += ",\"uptimeSeconds\":";
    json += std::to_string(uptime_seconds);
    json += '}';
    return json;
}

// Zero processors is taken as one, so the CPU share never divides by zero; next_due_ starts at
// now, so the first sample is due at once.
MetricsSampler::MetricsSampler(unsigned processors, std::chrono::nanoseconds now)
    : processors_(processors > 0 ? processors : 1), online_since_(now), next_due_(now) {}

std::optional<std::string> MetricsSampler::sample(std::chrono::nanoseconds now,
                                                  ServerProcess& process) {
    if (now < next_due_) return std::nullopt;
    // The next due time counts from this call rather than from the previous due time, so late
    // calls do not bunch up samples.
    next_due_ = now + kSamplePeriod;

    auto total = process.cpu_time();
    std::optional<double> cpu;
    // A share needs two readings, so the first sample sends null. The busy time is spread over all
    // processors and clamped to 0–100: 3 s of CPU over 2 s on 4 processors gives 37.5.
    if (total && previous_) {
        auto delta = std::max(*total - previous_->cpu, std::chrono::nanoseconds(0));
        double elapsed = std::chrono::duration<double>(now - previous_->at).count();
        if (elapsed > 0) {
            double busy = std::chrono::duration<double>(delta).count();
            cpu = std::clamp(busy * 100.0 / (elapsed * processors_), 0.0, 100.0);
        }
    }
    // The old reading is always dropped, so an unreadable CPU time makes the following sample send
    // null too.
    previous_.reset();
    if (total) previous_ = Reading{now, *total};

    auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - online_since_).count();
    return metrics_json(cpu, process.resident_bytes(),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(uptime, 0)));
}

void Controller::call(std::string_view function, std::string_view text) {
    host_.run_page_script(page_call(function, text));
}

// Commands are ignored while quitting, and unknown ones always, but check_server still runs. start
// bumps the generation first so the old child's lines are dropped. stop clears a pending restart,
// while restart sets it so that check_server starts again once the child ends.
void Controller::on_command(std::string_view text) {
    if (!quitting_) {
        if (text == "start") {
            if (!child_) {
                ++generation_;
                start_server();
            }
        } else if (text == "stop") {
            if (child_) {
                restart_pending_ = false;
                stop_server();
            }
        } else if (text == "restart") {
            if (child_) {
                restart_pending_ = true;
                stop_server();
            }
        }
    }
    check_server();
}

void Controller::on_line(std::uint64_t generation, std::string_view text) {
    if (generation == generation_) {
        call("appendLog", text);
        // Only the first banner with a valid port while starting moves the child online; the
        // sampler starts here, so uptime counts from this moment.
        if (child_ && child_->stage == Stage::starting) {
            auto rest = find_server_address(text);
            auto port = rest ? parse_port(*rest) : std::nullopt;
            if (port) {
                child_->stage = Stage::online;
                child_->sampler.emplace(host_.processors(), host_.now());
                call("showState", "online");
                call("showAddress", "http://127.0.0.1:" + std::to_string(*port));
            }
        }
    }
    check_server();
}

void Controller::on_wake() { check_server(); }

// With no child the launcher quits at once; otherwise it stops the child, and check_server quits
// once the child has ended.
void Controller::on_close_request() {
    restart_pending_ = false;
    quitting_ = true;
    if (!child_) {
        host_.quit(0);
        return;
    }
    stop_server();
    check_server();
}

void Controller::start_server() {
    call("appendLog", "Запускаем Marovale Server…");
    // On failure child_ stays empty, so a later start command can try again.
    StartOutcome started = host_.start_server(generation_);
    if (!started.process) {
        call("appendLog", "Не удалось запустить сервер: " + started.error);
        call("showState", "off");
        return;
    }
    child_ = std::make_unique<Child>();
    child_->process = std::move(started.process);
    call("showState", "starting");
}

void Controller::stop_server() {
    // Expects a child, which every caller checks. A second stop while stopping does nothing, and
    // dropping the sampler ends metrics for the page.
    if (child_->stage == Stage::stopping) return;
    child_->stage = Stage::stopping;
    child_->sampler.reset();
    call("showState", "stopping");
    if (auto failure = child_->process->send_stop()) {
        call("appendLog", "Не удалось отправить команду остановки: " + *failure);
    }
}

void Controller::check_server() {
    if (!child_) return;
    // Running sends metrics when the sampler is due. Failed kills the process and reports the
    // check error. Ended reports the exit status.
    ProcessCheck check = child_->process->check();
    std::string message;
    switch (check.kind) {
    case ProcessCheck::Kind::running:
        if (child_->sampler) {
            if (auto metrics = child_->sampler->sample(host_.now(), *child_->process)) {
                host_.run_page_script("showMetrics(" + *metrics + ")");
            }
        }
        return;
    case ProcessCheck::Kind::failed:
        child_->process->kill();
        message = "Не удалось проверить сервер: " + check.error;
        break;
    case ProcessCheck::Kind::ended:
        message = exit_message(check.status);
        break;
    }
    child_.reset();  // closes whatever is still held of the process
    call("appendLog", message);
    call("showState", "off");
    // Quitting wins over a pending restart. A restart gets a new generation, so lines still
    // arriving from the ended child are ignored.
    if (quitting_) {
        host_.quit(0);
    } else if (restart_pending_) {
        restart_pending_ = false;
        ++generation_;
        start_server();
    }
}

}  // namespace marovale::launcher
