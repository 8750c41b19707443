// The process layer against a fake server: start, lines, stop, exit status, signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/controller.hpp"
#include "launcher/output_lines.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace marovale::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own temporary folder and record file, and the variables set here are
// inherited by the fake server, which reads its behaviour, its record file and its port from them.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so parallel runs and separate
        // tests never share a record file.
        dir_ = fs::temp_directory_path() / ("marovale-process-" + std::to_string(getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        record_ = dir_ / "record";
        setenv("MAROVALE_FAKE_RECORD", record_.c_str(), 1);
        setenv("MAROVALE_PORT", "7447", 1);
    }
    void TearDown() override {
        // MAROVALE_FAKE_MODE is set by start(), not SetUp(), but it is cleared here so that no
        // mode carries over into the next test.
        unsetenv("MAROVALE_FAKE_MODE");
        unsetenv("MAROVALE_FAKE_RECORD");
        unsetenv("MAROVALE_PORT");
        fs::remove_all(dir_);
    }

    // Sets the fake's mode before starting it, since the child takes the environment as it is at
    // start. EXPECT_TRUE is used because gtest's ASSERT macros need a void return type.
    StartedChild start(const char* mode) {
        setenv("MAROVALE_FAKE_MODE", mode, 1);
        auto started = ChildProcess::start(MAROVALE_FAKE_SERVER, {"--managed"}, dir_);
        EXPECT_TRUE(started) << started.error();
        return std::move(started.value());
    }

    // Reads the whole record file the fake server writes, for tests that look for lines such as
    // "exit 0".
    std::string recorded() const {
        std::ifstream file(record_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path dir_, record_;
};

// Drives launcher::forward_lines with this pipe's reads and stops it by returning false once count
// lines are collected. For count 2, the first line leaves size 1 < 2 and reading goes on, and the
// second makes the sink return false. If the stream ends first, fewer lines come back, which the
// failure test relies on.
std::vector<std::string> read_lines(PipeReader& pipe, std::size_t count) {
    std::vector<std::string> lines;
    launcher::forward_lines([&](char* b, std::size_t n) { return pipe.read_some(b, n); },
                            [&](std::string line) {
                                lines.push_back(std::move(line));
                                return lines.size() < count;
                            });
    return lines;
}

TEST_F(ProcessTest, StopOnInputEndsWithCodeZero) {
    auto child = start("normal");
    auto out = read_lines(child.output, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Marovale Server  |  http://127.0.0.1:7447");
    EXPECT_EQ(launcher::find_server_address(out[0]), "7447");
    EXPECT_EQ(read_lines(child.errors, 1), std::vector<std::string>{"fake: listening"});

    // try_wait has two layers: the outer result tells whether the check itself worked, and the
    // inner optional is empty while the child still runs.
    auto running = child.process.try_wait();
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(running->has_value());

    // Sends the fake's stop command and then closes the pipe, so the child sees both the command
    // and the end of its input.
    ASSERT_TRUE(child.input.write_all("stop\n"));
    child.input.close();
    auto status = child.process.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::code, 0, {}}));
    EXPECT_NE(recorded().find("exit 0"), std::string::npos);
    // Once reaped, the status stays.
    auto again = child.process.try_wait();
    // A second try_wait after wait must return the same stored status instead of failing for a
    // child that is already gone.
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, *status);
}

// Only the end of input, with no command, must also end the fake with code 0.
TEST_F(ProcessTest, ClosingTheInputAloneStopsTheServer) {
    auto child = start("normal");
    read_lines(child.output, 1);
    child.input.close();
    auto status = child.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value, 0u);
}

// Asking for up to 5 lines on each stream proves that standard error holds exactly one line and
// standard output none before both close.
TEST_F(ProcessTest, FailedStartShowsItsErrorLineAndCode) {
    auto child = start("fail");
    auto err = read_lines(child.errors, 5);
    ASSERT_EQ(err.size(), 1u);
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(err[0].rfind("Error: ", 0), 0u);
    EXPECT_NE(err[0].find("Порт 7447"), std::string::npos);
    EXPECT_TRUE(read_lines(child.output, 5).empty());
    auto status = child.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::code, 1, {}}));
    EXPECT_EQ(launcher::exit_message(*status), "Сервер завершился с ошибкой (exit code: 1).");
}

// In abort mode the fake dies by a signal after "stop". ExitStatus then carries the signal kind,
// number and name, and exit_message prints both the number and the name.
TEST_F(ProcessTest, EndBySignalIsNamed) {
    auto child = start("abort");
    read_lines(child.output, 1);
    ASSERT_TRUE(child.input.write_all("stop\n"));
    auto status = child.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::signal, SIGABRT, "SIGABRT"}));
    EXPECT_EQ(launcher::exit_message(*status), "Сервер завершился с ошибкой (signal: 6 (SIGABRT)).");
}

// Silent mode writes nothing, so the kill comes without reading any line first.
TEST_F(ProcessTest, KillEndsItWithSigkill) {
    auto child = start("silent");
    ASSERT_TRUE(child.process.kill());
    auto status = child.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::signal, SIGKILL, "SIGKILL"}));
    EXPECT_TRUE(child.process.kill()) << "killing a reaped child is a no-op, never another process";
}

// Deaf mode closes its input after its first output line. The write must come back as an error
// result whose text carries "os error 32", and the test process must not be ended by a signal.
TEST_F(ProcessTest, WritingToAClosedInputFailsWithoutSigpipe) {
    auto child = start("deaf");
    read_lines(child.output, 1);  // by now its input is closed
    auto written = child.input.write_all("stop\n");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("os error 32"), std::string::npos) << written.error();
    auto status = child.process.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value, 0u);
}

// A program that does not exist fails in start itself, before there is any child or exit status.
TEST_F(ProcessTest, MissingProgramIsAnError) {
    auto started = ChildProcess::start(dir_ / "marovale-server", {"--managed"}, dir_);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("os error 2"), std::string::npos) << started.error();
}

TEST_F(ProcessTest, ChildRunsInItsFolderGroupAndEnvironmentWithOnlyItsStreams) {
    // "+8080" is not a normal port value, so seeing it echoed unchanged shows that the child got
    // this environment as it was.
    setenv("MAROVALE_PORT", "+8080", 1);
    auto child = start("normal");
    auto out = read_lines(child.output, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "Marovale Server  |  http://127.0.0.1:+8080") << "environment passed on";
    const int pid = child.process.id();
    EXPECT_EQ(getpgid(pid), pid) << "leads its own process group";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), dir_);
    std::vector<std::string> fds;
    // The child's /proc fd folder lists its open descriptors, and they are sorted because the
    // folder order is not fixed.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(entry.path().filename());
    }
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << "nothing else leaks into the child";
    child.input.close();
    ASSERT_TRUE(child.process.wait());
}

// exit_handle is a descriptor that poll reports readable once the child has ended. The 100 ms poll
// must time out with 0 while the fake runs, and after the input closes it must fire within 10 s.
TEST_F(ProcessTest, ExitHandleBecomesReadyWhenTheProcessEnds) {
    auto child = start("normal");
    ASSERT_NE(child.process.exit_handle(), -1);
    pollfd watch{static_cast<int>(child.process.exit_handle()), POLLIN, 0};
    EXPECT_EQ(poll(&watch, 1, 100), 0) << "ready while it still runs";
    child.input.close();
    EXPECT_EQ(poll(&watch, 1, 10000), 1);
    // After poll has reported readiness, try_wait must already hold the status.
    auto status = child.process.try_wait();
    ASSERT_TRUE(status && status->has_value());
    EXPECT_EQ((*status)->value, 0u);
}

TEST_F(ProcessTest, CpuTimeAndMemoryOfABusyServer) {
    auto child = start("busy");
    read_lines(child.output, 1);
    auto before = child.process.cpu_time();
    ASSERT_TRUE(before) << before.error();
    // The spinning thread's time shows: the reading grows.
    SysResult<std::chrono::nanoseconds> grown = before;
    // Polls every 10 ms until the reading has grown by 100 ms, a reading fails, or 30 s pass, so a
    // slow machine only waits longer.
    for (auto deadline = monotonic_now() + 30s; grown && *grown < *before + 100ms && monotonic_now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        grown = child.process.cpu_time();
    }
    ASSERT_TRUE(grown) << grown.error();
    EXPECT_GE(*grown, *before + 100ms);
    // And it is the system's own count for the child, read just before and just after it,
    // within the whole clock ticks the reading is made of.
    clockid_t clock;
    // clock_getcpuclockid gives the kernel's CPU clock for the child, which is sampled just before
    // and just after cpu_time as its bounds.
    ASSERT_EQ(clock_getcpuclockid(child.process.id(), &clock), 0);
    auto kernel_count = [clock] {
        timespec t{};
        clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto low = kernel_count();
    auto reading = child.process.cpu_time();
    const auto high = kernel_count();
    ASSERT_TRUE(reading) << reading.error();
    // Nanoseconds per clock tick. At 100 ticks per second that is 10,000,000 ns, so the reading
    // may lag the earlier kernel count by up to 20 ms.
    const auto tick = std::chrono::nanoseconds(std::chrono::seconds(1)) / sysconf(_SC_CLK_TCK);
    EXPECT_GE(*reading, low - 2 * tick) << low.count() << " " << reading->count();
    EXPECT_LE(*reading, high) << high.count() << " " << reading->count();
    // The resident memory of the running fake must fall between 100 KiB and 1 GiB, and after wait
    // there is no process left to read.
    auto memory = child.process.resident_bytes();
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_GT(*memory, 100u * 1024);
    EXPECT_LT(*memory, 1024u * 1024 * 1024);
    child.input.close();
    ASSERT_TRUE(child.process.wait());
    EXPECT_FALSE(child.process.resident_bytes()) << "nothing to read once reaped";
}

TEST(Platform, ProcessorsAndOwnFolder) {
    // processor_count must lie between 1 and the standard library's hardware thread count.
    EXPECT_GE(processor_count(), 1u);
    EXPECT_LE(processor_count(), static_cast<unsigned>(std::thread::hardware_concurrency()));
    // executable_dir must be the folder that holds this test binary.
    auto dir = executable_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(fs::exists(*dir / "marovale_process_tests"));
}

TEST(Platform, MonotonicClockMovesForward) {
    // monotonic_now must never advance by less than the time slept.
    auto a = monotonic_now();
    std::this_thread::sleep_for(20ms);
    auto b = monotonic_now();
    EXPECT_GE(b - a, 20ms);
}

}  // namespace
}  // namespace marovale::platform
