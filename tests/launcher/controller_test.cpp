// The launcher's decisions, as sequences of events and the page calls and process actions
// they lead to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/controller.hpp"
#include "launcher/page.hpp"

namespace marovale::launcher {
namespace {

using namespace std::chrono_literals;

// Resident size every fake process reports unless a test changes Script::memory; it equals
// memoryBytes in kFirstMetrics, so the readiness sample can be written as one constant.
constexpr std::uint64_t kMemory = 52428800;

// What the test lets the current fake process answer.
struct Script {
    // What check() returns; start_server resets it to a default ProcessCheck, so each new process
    // starts out running even after the previous one ended.
    ProcessCheck check;
    // Returned by the first send_stop only; stop_write_fails sets it before the stop command it
    // affects.
    std::optional<std::string> stop_error;
    // Readings handed straight to the controller; std::nullopt stands for a failed reading, which
    // the metrics show as null.
    std::optional<std::chrono::nanoseconds> cpu = 0ns;
    std::optional<std::uint64_t> memory = kMemory;
    // Consumed by one start_server call, so only the next start fails and a later one succeeds.
    std::optional<std::string> next_start_error;
};

// Host and process append to one list, so page scripts and process actions are compared in the
// exact order they happened.
struct Record {
    std::vector<std::string> calls;
};

// Holds the host's Script and Record by reference: whatever a test writes into host.script takes
// effect on the live process at once, and the host must outlive it.
class FakeProcess final : public ServerProcess {
public:
    FakeProcess(Script& script, Record& record) : script_(script), record_(record) {}
    std::optional<std::string> send_stop() override {
        // Only the first stop request is recorded and can fail; repeats return no error and add
        // nothing, so an expected list holds at most one "[stop]" per process.
        if (stopped_) return std::nullopt;
        stopped_ = true;
        record_.calls.push_back("[stop]");
        return script_.stop_error;
    }
    ProcessCheck check() override { return script_.check; }
    void kill() override { record_.calls.push_back("[kill]"); }
    std::optional<std::chrono::nanoseconds> cpu_time() override { return script_.cpu; }
    std::optional<std::uint64_t> resident_bytes() override { return script_.memory; }

private:
    Script& script_;
    Record& record_;
    bool stopped_ = false;
};

class FakeHost final : public ControllerHost {
public:
    Script script;
    Record record;
    // The controller sees time only through now(); tests move this clock by hand, and uptime
    // counts from readiness, so the start value never shows.
    std::chrono::nanoseconds clock = 1000s;
    // Divides the CPU share: with 4 processors, 2 s of CPU time over 2 s reads as 25.0.
    unsigned cpus = 4;

    void run_page_script(std::string s) override { record.calls.push_back(std::move(s)); }
    StartOutcome start_server(std::uint64_t generation) override {
        // Recorded before the outcome is known, so a failed start still shows "[start N]"; the
        // numbering keeps counting, and the try after a failed run 1 starts as run 2.
        record.calls.push_back("[start " + std::to_string(generation) + "]");
        if (script.next_start_error) {
            auto error = *script.next_start_error;
            script.next_start_error.reset();
            return StartOutcome{nullptr, error};
        }
        // Without this reset a process started after an exit would report the old ended status on
        // its first wake.
        script.check = ProcessCheck{};
        return StartOutcome{std::make_unique<FakeProcess>(script, record), {}};
    }
    std::chrono::nanoseconds now() override { return clock; }
    unsigned processors() override { return cpus; }
    void quit(int code) override { record.calls.push_back("[quit " + std::to_string(code) + "]"); }
};

// One event of a sequence.
struct Event {
    // Exit, signal, check_fails and wake reach the controller only through on_wake; start_fails
    // and stop_fails only arm the fake and must come before the command they affect.
    enum class Kind { command, line, exit, signal, check_fails, wake, close, start_fails, stop_fails } kind;
    std::string text;
    std::uint64_t number = 0;  // run number, exit code, signal or milliseconds to wait
};

Event make(Event::Kind kind, std::string text = {}, std::uint64_t number = 0) {
    Event e;
    e.kind = kind;
    e.text = std::move(text);
    e.number = number;
    return e;
}
Event cmd(std::string text) { return make(Event::Kind::command, std::move(text)); }
Event line(std::uint64_t run, std::string text) { return make(Event::Kind::line, std::move(text), run); }
Event exits(std::uint64_t code) { return make(Event::Kind::exit, {}, code); }
Event killed(std::uint64_t number, std::string name) { return make(Event::Kind::signal, std::move(name), number); }
Event check_fails(std::string why) { return make(Event::Kind::check_fails, std::move(why)); }
Event wake_after(std::uint64_t ms) { return make(Event::Kind::wake, {}, ms); }
Event close_window() { return make(Event::Kind::close); }
Event next_start_fails(std::string why) { return make(Event::Kind::start_fails, std::move(why)); }
Event stop_write_fails(std::string why) { return make(Event::Kind::stop_fails, std::move(why)); }

// The controller learns of an end only when on_wake polls check() and finds this.
ProcessCheck ended_with(ExitStatus status) {
    ProcessCheck check;
    check.kind = ProcessCheck::Kind::ended;
    check.status = std::move(status);
    return check;
}

void apply(FakeHost& host, Controller& controller, const Event& e) {
    switch (e.kind) {
    case Event::Kind::command: controller.on_command(e.text); break;
    case Event::Kind::line: controller.on_line(e.number, e.text); break;
    case Event::Kind::exit:
        // The exit code is narrowed to the 32 bits ExitStatus stores.
        host.script.check = ended_with({ExitStatus::Kind::code, static_cast<std::uint32_t>(e.number), {}});
        controller.on_wake();
        break;
    case Event::Kind::signal:
        host.script.check = ended_with({ExitStatus::Kind::signal, static_cast<std::uint32_t>(e.number), e.text});
        controller.on_wake();
        break;
    case Event::Kind::check_fails:
        // Starts from a default check so no status from an earlier end carries into the failure.
        host.script.check = ProcessCheck{};
        host.script.check.kind = ProcessCheck::Kind::failed;
        host.script.check.error = e.text;
        controller.on_wake();
        break;
    case Event::Kind::wake:
        // The clock moves before on_wake, so that wake sees the new time.
        host.clock += std::chrono::milliseconds(e.number);
        controller.on_wake();
        break;
    case Event::Kind::close: controller.on_close_request(); break;
    case Event::Kind::start_fails: host.script.next_start_error = e.text; break;
    case Event::Kind::stop_fails: host.script.stop_error = e.text; break;
    }
}

// Expected page scripts go through page_call itself, so these tests check which calls happen and
// in what order, not how the text is quoted.
std::string log(std::string_view text) { return page_call("appendLog", text); }
std::string state(std::string_view s) { return page_call("showState", s); }
std::string address(std::string_view a) { return page_call("showAddress", a); }
// showMetrics takes a JSON object, written here literally and unquoted.
std::string metrics(std::string_view json) { return "showMetrics(" + std::string(json) + ")"; }

const std::string kBanner = "Marovale Server  |  http://127.0.0.1:7447";
const std::string kStarting = "Запускаем Marovale Server…";
const std::string kStopped = "Сервер остановлен.";
// At readiness there is no earlier CPU reading, so cpu is null, and uptime counts from readiness,
// so it is 0.
const std::string kFirstMetrics = R"({"cpu":null,"memoryBytes":52428800,"uptimeSeconds":0})";

// "starting" is shown only after start_server succeeds; on failure the error is logged and the
// state goes back to "off" instead.
std::vector<std::string> started(std::uint64_t run) {
    return {log(kStarting), "[start " + std::to_string(run) + "]", state("starting")};
}
std::vector<std::string> ready(const std::string& banner = kBanner) {
    return {log(banner), state("online"), address("http://127.0.0.1:7447"), metrics(kFirstMetrics)};
}
// The page shows "stopping" before the stop line is written to the process.
std::vector<std::string> stopping() { return {state("stopping"), "[stop]"}; }
// The exit message is logged before the state returns to "off".
std::vector<std::string> ended(const std::string& message) { return {log(message), state("off")}; }

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Sequence {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> expected;
    // Lets gtest print the sequence's name instead of its bytes when a case fails.
    friend void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }
};

class ControllerSequence : public testing::TestWithParam<Sequence> {};

// Each sequence runs on a fresh host and controller and compares the whole call list, so an extra
// or missing call fails as surely as a wrong one.
TEST_P(ControllerSequence, LeadsToTheseCalls) {
    FakeHost host;
    Controller controller(host);
    for (const auto& e : GetParam().events) apply(host, controller, e);
    EXPECT_EQ(host.record.calls, GetParam().expected);
}

// Run-1 lines still show while it stops or after it ends, but once run 2 starts, late run-1 lines
// are dropped. While stopping, restart arms a new start and a later stop or close cancels it;
// while closing, commands are ignored. Only a banner with a valid port, arriving while starting,
// brings the server online. Commands must match exactly, so " start" and "STOP" do nothing.
const Sequence kSequences[] = {
    {"StartReadyStop",
     {cmd("start"), line(1, kBanner), line(1, "SQLite: /data/marovale.sqlite3"), cmd("stop"), exits(0)},
     join({started(1), ready(), {log("SQLite: /data/marovale.sqlite3")}, stopping(), ended(kStopped)})},
    {"RestartDropsLateLinesOfTheOldRun",
     {cmd("start"), line(1, kBanner), cmd("restart"), line(1, "still run one"), exits(0),
      line(1, "late from run one"), line(2, kBanner)},
     join({started(1), ready(), stopping(), {log("still run one")}, ended(kStopped), started(2), ready()})},
    {"RestartWhileStartingStopsAtOnceAndStartsAgain",
     {cmd("start"), cmd("restart"), exits(0)},
     join({started(1), stopping(), ended(kStopped), started(2)})},
    {"CloseWhileOnlineWaitsForTheExitThenQuits",
     {cmd("start"), line(1, kBanner), close_window(), cmd("start"), cmd("restart"), line(1, "last words"),
      wake_after(150), exits(0)},
     join({started(1), ready(), stopping(), {log("last words")}, ended(kStopped), {"[quit 0]"}})},
    {"SecondCloseChangesNothingMore",
     {cmd("start"), close_window(), close_window(), exits(0)},
     join({started(1), stopping(), ended(kStopped), {"[quit 0]"}})},
    {"CloseWithoutServerQuitsAtOnce", {close_window()}, {"[quit 0]"}},
    {"CloseCancelsAPendingRestart",
     {cmd("start"), line(1, kBanner), cmd("restart"), close_window(), exits(0)},
     join({started(1), ready(), stopping(), ended(kStopped), {"[quit 0]"}})},
    {"ServerEndingByItselfIsNotStartedAgain",
     {cmd("start"), line(1, "Error: Os { code: 98 }"), exits(1), wake_after(5000)},
     join({started(1), {log("Error: Os { code: 98 }")}, ended("Сервер завершился с ошибкой (exit code: 1).")})},
    {"ServerEndedBySignal",
     {cmd("start"), line(1, kBanner), killed(9, "SIGKILL")},
     join({started(1), ready(), ended("Сервер завершился с ошибкой (signal: 9 (SIGKILL)).")})},
    {"NoBannerMeansNoReadinessAndNoMetrics",
     {cmd("start"), line(1, "Marovale Server  |  http://localhost:7447"), wake_after(2000), wake_after(2000),
      cmd("restart"), cmd("stop"), exits(0)},
     join({started(1), {log("Marovale Server  |  http://localhost:7447")}, stopping(), ended(kStopped)})},
    {"StartFailureShowsTheErrorAndAllowsAnotherTry",
     {next_start_fails("No such file or directory (os error 2)"), cmd("start"), cmd("start")},
     join({{log(kStarting), "[start 1]", log("Не удалось запустить сервер: No such file or directory (os error 2)"),
            state("off")},
           started(2)})},
    {"CommandsOutOfPlaceDoNothing",
     {cmd("stop"), cmd("restart"), cmd("launch"), cmd(" start"), cmd("start"), cmd("start"), cmd("STOP")},
     started(1)},
    {"StopThenRestartWhileStoppingRestarts",
     {cmd("start"), line(1, kBanner), cmd("stop"), cmd("restart"), exits(0)},
     join({started(1), ready(), stopping(), ended(kStopped), started(2)})},
    {"RestartThenStopWhileStoppingDoesNot",
     {cmd("start"), line(1, kBanner), cmd("restart"), cmd("stop"), exits(0), wake_after(1000)},
     join({started(1), ready(), stopping(), ended(kStopped)})},
    {"FailedStopWriteIsShownAndTheLauncherKeepsWaiting",
     {stop_write_fails("Broken pipe (os error 32)"), cmd("start"), cmd("stop"), wake_after(5000), exits(0)},
     join({started(1), stopping(), {log("Не удалось отправить команду остановки: Broken pipe (os error 32)")},
           ended(kStopped)})},
    {"FailedCheckKillsTheServer",
     {cmd("start"), line(1, kBanner), check_fails("Permission denied (os error 13)")},
     join({started(1), ready(), {"[kill]"},
           ended("Не удалось проверить сервер: Permission denied (os error 13)")})},
    {"LinesAfterTheEndWithoutRestartAreShown",
     {cmd("start"), cmd("stop"), exits(0), line(1, "late but same run")},
     join({started(1), stopping(), ended(kStopped), {log("late but same run")}})},
    {"BannerVariantsWhileStarting",
     {cmd("start"), line(1, kBanner + "/"), line(1, "Marovale Server  |  http://127.0.0.1:65536"),
      line(1, "Marovale Server  |  http://127.0.0.1:"), line(1, "Marovale Server  |  http://127.0.0.1:+07447"),
      line(1, kBanner)},
     join({started(1), {log(kBanner + "/"), log("Marovale Server  |  http://127.0.0.1:65536"),
                        log("Marovale Server  |  http://127.0.0.1:")},
           ready("Marovale Server  |  http://127.0.0.1:+07447"), {log(kBanner)}})},
    {"BannerWhileStoppingChangesNothing",
     {cmd("start"), cmd("stop"), line(1, kBanner)},
     join({started(1), stopping(), {log(kBanner)}})},
};

// The case name becomes the test name, so each must be unique and made only of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Launcher, ControllerSequence, testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerMetrics, SamplesEveryTwoSecondsWithTheShareOfAllProcessors) {
    FakeHost host;
    host.cpus = 4;
    Controller controller(host);
    controller.on_command("start");
    host.script.cpu = 3s;
    // This reading at readiness is the base for the next sample's CPU share.
    controller.on_line(1, kBanner);
    // Drops the start and readiness calls so only later samples are checked.
    host.record.calls.clear();

    host.script.cpu = 5s;  // one full processor of four over two seconds
    // 13 × 150 ms = 1.95 s, just short of the 2 s interval.
    for (int i = 0; i < 13; ++i) {
        host.clock += 150ms;
        controller.on_wake();
    }
    EXPECT_TRUE(host.record.calls.empty()) << "1.95 s after the first sample";
    host.clock += 50ms;
    controller.on_wake();
    ASSERT_EQ(host.record.calls.size(), 1u);
    // 5 s − 3 s of CPU over 2 s on 4 processors: 2 / (2 × 4) = 25.0 percent.
    EXPECT_EQ(host.record.calls[0],
              metrics(R"({"cpu":25.0,"memoryBytes":52428800,"uptimeSeconds":2})"));
    // 2.5 s later with CPU unchanged: share 0.0, and uptime 2 + 2.5 = 4.5 s is shown as 4, whole
    // seconds cut down.
    host.clock += 2500ms;
    controller.on_wake();
    ASSERT_EQ(host.record.calls.size(), 2u);
    EXPECT_EQ(host.record.calls[1], metrics(R"({"cpu":0.0,"memoryBytes":52428800,"uptimeSeconds":4})"));
}

struct SampleCase {
    const char* name;
    // The first is read at readiness, the second at the sample 2 s later.
    std::optional<std::chrono::nanoseconds> first_cpu, second_cpu;
    std::optional<std::uint64_t> memory;
    std::string second;  // the showMetrics argument 2 s after readiness
    friend void PrintTo(const SampleCase& s, std::ostream* os) { *os << s.name; }
};

class SamplerCase : public testing::TestWithParam<SampleCase> {};

TEST_P(SamplerCase, SecondSample) {
    const auto& c = GetParam();
    FakeHost host;
    // Two processors, so the full range over 2 s is 4 s of CPU.
    host.cpus = 2;
    Controller controller(host);
    controller.on_command("start");
    host.script.cpu = c.first_cpu;
    host.script.memory = c.memory;
    controller.on_line(1, kBanner);
    host.record.calls.clear();
    host.script.cpu = c.second_cpu;
    host.clock += 2s;
    controller.on_wake();
    ASSERT_EQ(host.record.calls.size(), 1u);
    EXPECT_EQ(host.record.calls[0], metrics(c.second));
}

// 12 s − 10 s over 4 s gives 50.0; 9 s − 0 s gives 225 percent, cut to 100.0; a drop from 10 s to
// 9 s gives 0.0, not a negative share; a missing reading on either side gives null, as does a
// missing memory reading.
const SampleCase kSamples[] = {
    {"HalfOfTwo", 10s, 12s, 1024, R"({"cpu":50.0,"memoryBytes":1024,"uptimeSeconds":2})"},
    {"Idle", 10s, 10s, 1024, R"({"cpu":0.0,"memoryBytes":1024,"uptimeSeconds":2})"},
    {"ClampedAtAHundred", 0s, 9s, 1024, R"({"cpu":100.0,"memoryBytes":1024,"uptimeSeconds":2})"},
    {"TimeGoingBackCountsAsNone", 10s, 9s, 1024, R"({"cpu":0.0,"memoryBytes":1024,"uptimeSeconds":2})"},
    {"NoPreviousReadingGivesNull", std::nullopt, 9s, 1024, R"({"cpu":null,"memoryBytes":1024,"uptimeSeconds":2})"},
    {"FailedReadingGivesNull", 10s, std::nullopt, std::nullopt,
     R"({"cpu":null,"memoryBytes":null,"uptimeSeconds":2})"},
};

INSTANTIATE_TEST_SUITE_P(Launcher, SamplerCase, testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerMetrics, StopEndsTheSamples) {
    FakeHost host;
    Controller controller(host);
    controller.on_command("start");
    controller.on_line(1, kBanner);
    controller.on_command("stop");
    host.record.calls.clear();
    host.clock += 10s;
    // After stop no sample is taken even 10 s on, and with the process still running nothing else
    // is called.
    controller.on_wake();
    EXPECT_TRUE(host.record.calls.empty());
}

TEST(ControllerMetrics, RestartStartsUptimeAndCpuAfresh) {
    FakeHost host;
    Controller controller(host);
    controller.on_command("start");
    controller.on_line(1, kBanner);
    // Builds up 60 s of uptime and a CPU reading for run 1.
    host.clock += 60s;
    controller.on_command("restart");
    // Ending the process lets the pending restart go ahead on this wake.
    host.script.check = ended_with(ExitStatus{});
    controller.on_wake();
    host.record.calls.clear();
    host.clock += 5s;
    controller.on_line(2, kBanner);
    // Run 2's first sample shows uptime 0 and null CPU although 65 s passed since run 1 was ready:
    // nothing carries over from the earlier run.
    EXPECT_EQ(host.record.calls.back(), metrics(kFirstMetrics));
}

// has_server stays true while stopping and turns false only on the wake that sees the process
// ended.
TEST(ControllerWake, WantsWakeUpsOnlyWhileAServerIsHeld) {
    FakeHost host;
    Controller controller(host);
    EXPECT_FALSE(controller.has_server());
    controller.on_command("start");
    EXPECT_TRUE(controller.has_server());
    controller.on_command("stop");
    EXPECT_TRUE(controller.has_server());
    host.script.check = ended_with(ExitStatus{});
    controller.on_wake();
    EXPECT_FALSE(controller.has_server());
}

struct ExitCase {
    ExitStatus status;
    const char* message;
};

// Code 0 gives the plain stop message; other codes print in decimal up to 0x7fffffff, while
// 0xc000013a, with its top bit set, prints in hex. Signals give number and name, even for 0.
TEST(ExitMessage, WritesCodesAndSignals) {
    const ExitCase cases[] = {
        {{ExitStatus::Kind::code, 0, {}}, "Сервер остановлен."},
        {{ExitStatus::Kind::code, 1, {}}, "Сервер завершился с ошибкой (exit code: 1)."},
        {{ExitStatus::Kind::code, 101, {}}, "Сервер завершился с ошибкой (exit code: 101)."},
        {{ExitStatus::Kind::code, 0xc000013a, {}}, "Сервер завершился с ошибкой (exit code: 0xc000013a)."},
        {{ExitStatus::Kind::code, 0x7fffffff, {}}, "Сервер завершился с ошибкой (exit code: 2147483647)."},
        {{ExitStatus::Kind::signal, 15, "SIGTERM"}, "Сервер завершился с ошибкой (signal: 15 (SIGTERM))."},
        {{ExitStatus::Kind::signal, 0, "SIG0"}, "Сервер завершился с ошибкой (signal: 0 (SIG0))."},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_message(c.status), c.message);
}

TEST(ServerAddress, FindsTheTextAfterTheBannerPattern) {
    EXPECT_EQ(find_server_address(kBanner), "7447");
    EXPECT_EQ(find_server_address("x  |  http://127.0.0.1:1  |  http://127.0.0.1:2"), "1  |  http://127.0.0.1:2");
    EXPECT_EQ(find_server_address("Marovale Server | http://127.0.0.1:7447"), std::nullopt);
    EXPECT_EQ(find_server_address("  |  http://127.0.0.1:"), "");
}

TEST(ServerAddress, PortsAsTheServerWritesThem) {
    // Digits with at most one leading '+', leading zeros allowed, value up to 65535; blanks, '-',
    // extra characters and a 20-digit number that would overflow all give nullopt.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"7447", 7447}, {"+8080", 8080}, {"0", 0}, {"0065535", 65535}, {"65536", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"-1", std::nullopt},
        {"7447/", std::nullopt}, {" 7447", std::nullopt}, {"7447 ", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

}  // namespace
}  // namespace marovale::launcher
