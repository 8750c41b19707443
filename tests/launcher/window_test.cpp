// The launcher window end to end under a virtual display: the real web view with the real
// page, driven through page script, with a fake or the real server behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/window.hpp"
#include "platform/web_window.hpp"

namespace marovale::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the virtual display once, before any test runs, so that every window opens on it.
class Desktop : public testing::Environment {
public:
    void SetUp() override {
        auto started = platform::start_desktop();
        ASSERT_TRUE(started) << started.error();
    }
};
// Registering at namespace scope adds the environment before the tests run, and gtest takes
// ownership of the object.
const auto* const kDesktop = testing::AddGlobalTestEnvironment(new Desktop);

// Children of this process that are called name, zombies included.
std::vector<int> children_named(const std::string& name) {
    // Scans every /proc entry and keeps those whose parent is this process. A zombie keeps its
    // entry until it is reaped, so an empty result also shows that waiting happened.
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        // Only numeric entries are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        // The command name sits in parentheses and may itself contain ')', so the closing one is
        // searched from the end. State and parent pid follow after ") ".
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // The kernel keeps only the first 15 bytes of a command name. "marovale-server" is exactly
        // 15, so it compares whole.
        if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name.substr(0, 15)) {
            found.push_back(std::stoi(pid));
        }
    }
    return found;
}

class LauncherWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder is emptied first, so one left by an earlier run under the same pid and test
        // name starts clean.
        dir_ = fs::temp_directory_path() / ("marovale-window-" + std::to_string(getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        record_ = dir_ / "record";
        setenv("MAROVALE_FAKE_RECORD", record_.c_str(), 1);
        setenv("MAROVALE_PORT", "7447", 1);
        // Normal mode is the default, and tests that need another mode set it again before open()
        // and before clicking start.
        setenv("MAROVALE_FAKE_MODE", "normal", 1);
    }

    void TearDown() override {
        // The window goes first, so the server and view are torn down before the environment is
        // cleared.
        window_.reset();
        // Let the view's last callbacks run before the next test opens a window.
        platform::EventLoop idle;
        idle.run_until([] { return false; }, 100ms);
        unsetenv("MAROVALE_FAKE_MODE");
        unsetenv("MAROVALE_FAKE_RECORD");
        unsetenv("MAROVALE_PORT");
        // MAROVALE_DATA_DIR is only set by the real-server test, and clearing it is harmless
        // otherwise.
        unsetenv("MAROVALE_DATA_DIR");
        fs::remove_all(dir_);
    }

    void use_server(const fs::path& program) {
        // The launcher opened with dir_ looks for marovale-server there. Without this link, start
        // fails with "os error 2", as the missing-program test shows.
        fs::create_symlink(program, dir_ / "marovale-server");
    }

    void open() {
        // Waits until the page has loaded and defined appendLog, because every later eval calls
        // page functions.
        auto opened = LauncherWindow::open(dir_);
        ASSERT_TRUE(opened) << opened.error();
        window_ = std::move(opened.value());
        ASSERT_TRUE(wait_for("document.readyState === 'complete' && typeof appendLog === 'function'", 20s))
            << "the page did not load";
    }

    // The script's result as JSON.
    std::string eval(const std::string& script) {
        // evaluate answers through a callback, so the window's loop runs until the result arrives
        // or 10 s pass. Errors become "error: …" and a timeout becomes "timed out", so a
        // comparison fails instead of the test hanging. Strings come back as JSON, with quotes, as
        // in "\"off Остановлен\"".
        std::optional<std::string> result;
        window_->window().evaluate(script, [&](platform::SysResult<std::string> r) {
            result = r ? *r : "error: " + r.error();
        });
        window_->loop().run_until([&] { return result.has_value(); }, 10s);
        return result.value_or("timed out");
    }

    bool wait_for(const std::string& condition, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // Wrapping the condition in !!( ) makes the JSON answer exactly "true" or "false".
            if (eval("!!(" + condition + ")") == "true") return true;
            pump(50ms);
        }
        return false;
    }

    void pump(std::chrono::milliseconds time) {
        // A predicate that never holds makes run_until process events for the whole time.
        window_->loop().run_until([] { return false; }, time);
    }

    bool wait_finished(std::chrono::milliseconds limit) {
        // Returns what run_until returns for the predicate finished().
        return window_->loop().run_until([&] { return window_->finished(); }, limit);
    }

    std::string pill() { return eval("[state.dataset.state, state.textContent].join(' ')"); }
    std::string log_text() { return eval("[...log.children].map(e => e.textContent).join('\\n')"); }
    // Buttons are found by their data-command attribute: start, stop or restart.
    void click(const std::string& command) {
        eval("document.querySelector('[data-command=" + command + "]').click()");
    }

    std::string recorded() const {
        std::ifstream file(record_);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    fs::path dir_, record_;
    std::unique_ptr<LauncherWindow> window_;
};

TEST_F(LauncherWindowTest, StartShowsStateAddressLogAndMetricsAndClosingWaitsForTheServer) {
    use_server(MAROVALE_FAKE_SERVER);
    open();
    // Before any start, the first button is enabled and the other two are disabled, and all three
    // readings show a dash.
    EXPECT_EQ(pill(), "\"off Остановлен\"");
    EXPECT_EQ(eval("[...document.querySelectorAll('[data-command]')].map(b => b.disabled).join()"),
              "\"false,true,true\"");
    EXPECT_EQ(eval("[cpu, memory, uptime].map(e => e.textContent).join()"), "\"—,—,—\"");
    // Record every metrics object the launcher sends.
    eval("window.samples = []; { const show = showMetrics; showMetrics = s => { samples.push(s); show(s); }; }");

    click("start");
    // The state pill changes only after the launcher has seen the server's ready line.
    ASSERT_TRUE(wait_for("state.dataset.state === 'online'", 10s)) << pill();
    EXPECT_EQ(pill(), "\"online Запущен\"");
    EXPECT_EQ(eval("address.value"), "\"http://127.0.0.1:7447\"");
    EXPECT_EQ(eval("[...document.querySelectorAll('[data-command]')].map(b => b.disabled).join()"),
              "\"true,false,false\"");
    ASSERT_TRUE(wait_for("log.textContent.includes('SQLite: ')", 5s));
    std::string text = log_text();
    // The log starts with the launcher's own start message. The leading quote is the JSON
    // string's, and rfind at 0 checks the prefix.
    EXPECT_EQ(text.rfind("\"Запускаем Marovale Server…\\n", 0), 0u) << text;
    EXPECT_NE(text.find("Marovale Server  |  http://127.0.0.1:7447"), std::string::npos);
    EXPECT_NE(text.find("fake: listening"), std::string::npos) << "standard error is shown too";

    ASSERT_TRUE(wait_for("samples.length >= 2", 8s));
    // The first object comes right after readiness, the next one 2 s later.
    EXPECT_EQ(eval("Object.keys(samples[0]).join()"), "\"cpu,memoryBytes,uptimeSeconds\"");
    // The first sample has cpu null and uptime 0, and the second has a number for cpu and uptime
    // 2.
    EXPECT_EQ(eval("samples[0].cpu === null && samples[0].uptimeSeconds === 0"), "true");
    EXPECT_EQ(eval("Number.isInteger(samples[0].memoryBytes) && samples[0].memoryBytes > 0"), "true");
    EXPECT_EQ(eval("typeof samples[1].cpu === 'number' && samples[1].uptimeSeconds === 2"), "true");
    // Only one bar appears, since a sample with null cpu draws none, as the page-functions test
    // shows.
    EXPECT_EQ(eval("cpuChart.childElementCount"), "1");
    // Memory is a MiB value with an optional single decimal after a comma, and uptime reads as 2
    // to 9 seconds in hh:mm:ss.
    EXPECT_EQ(eval("/^\\d+(,\\d)? МиБ$/.test(memory.textContent) && /^00:00:0[2-9]$/.test(uptime.textContent)"), "true")
        << eval("[cpu, memory, uptime].map(e => e.textContent).join()");

    auto servers = children_named("marovale-server");
    ASSERT_EQ(servers.size(), 1u);
    {
        // The server gets the launcher's environment as it was, without the web engine's tuning.
        std::ifstream file("/proc/" + std::to_string(servers[0]) + "/environ");
        std::string environment((std::istreambuf_iterator<char>(file)), {});
        EXPECT_NE(environment.find("MAROVALE_FAKE_RECORD="), std::string::npos);
        // These two names are checked to be absent from the server's /proc environ, while the
        // test's own variable is present.
        EXPECT_EQ(environment.find("JSC_useJIT"), std::string::npos);
        EXPECT_EQ(environment.find("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), std::string::npos);
    }
    // Closing does not end the launcher at once: it stops the server and finishes only after
    // reaping it.
    window_->window().request_close();
    ASSERT_TRUE(wait_finished(10s));
    EXPECT_EQ(pill(), "\"off Остановлен\"");
    EXPECT_NE(recorded().find("exit 0"), std::string::npos) << "the server stopped by itself, gracefully";
    EXPECT_TRUE(children_named("marovale-server").empty()) << "and was reaped by the launcher";
    // kill with signal 0 only tests for existence, and -1 means the pid is gone, zombie included.
    EXPECT_EQ(kill(servers[0], 0), -1);
    EXPECT_EQ(eval("log.lastElementChild.textContent"), "\"Сервер остановлен.\"");
}

TEST_F(LauncherWindowTest, WindowStaysOpenUntilASlowServerHasExited) {
    use_server(MAROVALE_FAKE_SERVER);
    // In slow-stop mode the fake takes time to exit, so the window can be seen in the stopping
    // state.
    setenv("MAROVALE_FAKE_MODE", "slow-stop", 1);
    open();
    click("start");
    ASSERT_TRUE(wait_for("state.dataset.state === 'online'", 10s));
    window_->window().request_close();
    pump(700ms);
    EXPECT_FALSE(window_->finished());
    EXPECT_EQ(pill(), "\"stopping Останавливается…\"");
    EXPECT_EQ(eval("[...document.querySelectorAll('[data-command]')].map(b => b.disabled).join()"),
              "\"true,true,true\"");
    // While closing, a start click and a second close request must neither start a server nor end
    // the window early.
    click("start");  // ignored while quitting
    window_->window().request_close();
    ASSERT_TRUE(wait_finished(10s));
    EXPECT_EQ(eval("log.lastElementChild.textContent"), "\"Сервер остановлен.\"");
    const std::string records = recorded();
    // Exactly two record lines show that the ignored start added no run of its own.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2) << records;
    EXPECT_TRUE(children_named("marovale-server").empty());
}

TEST_F(LauncherWindowTest, RestartRunsTheServerAgainAndStopEndsIt) {
    use_server(MAROVALE_FAKE_SERVER);
    open();
    click("start");
    ASSERT_TRUE(wait_for("state.dataset.state === 'online'", 10s));
    click("restart");
    // Two start messages split the log into three pieces, one for the first start and one for the
    // restart.
    ASSERT_TRUE(wait_for("log.textContent.split('Запускаем').length === 3", 10s)) << log_text();
    ASSERT_TRUE(wait_for("state.dataset.state === 'online'", 10s)) << log_text();
    // generation counts the server starts, two here.
    EXPECT_EQ(window_->controller().generation(), 2u);
    click("stop");
    ASSERT_TRUE(wait_for("state.dataset.state === 'off'", 10s));
    EXPECT_EQ(eval("address.value"), "\"\"");
    EXPECT_EQ(eval("[...document.querySelectorAll('[data-command]')].map(b => b.disabled).join()"),
              "\"false,true,true\"");
    std::string records = recorded();
    std::size_t stops = 0;
    // Counts every "exit 0", each search resuming one byte past the last match: one for the
    // restart and one for the stop.
    for (auto at = records.find("exit 0"); at != std::string::npos; at = records.find("exit 0", at + 1)) ++stops;
    EXPECT_EQ(stops, 2u) << records;
    EXPECT_FALSE(window_->controller().has_server());
    EXPECT_TRUE(children_named("marovale-server").empty());
    window_->window().request_close();
    // With no server left, a close request must finish within 2 s.
    EXPECT_TRUE(wait_finished(2s)) << "no server: the launcher ends at once";
}

TEST_F(LauncherWindowTest, FailingServerShowsItsErrorAndExitCode) {
    use_server(MAROVALE_FAKE_SERVER);
    setenv("MAROVALE_FAKE_MODE", "fail", 1);
    open();
    click("start");
    ASSERT_TRUE(wait_for("log.textContent.includes('exit code')", 10s)) << log_text();
    EXPECT_EQ(pill(), "\"off Остановлен\"");
    std::string text = log_text();
    // The fake's error text and the launcher's exit-code message must both reach the log.
    EXPECT_NE(text.find("Error: Os { code: 98"), std::string::npos) << text;
    EXPECT_NE(text.find("Сервер завершился с ошибкой (exit code: 1)."), std::string::npos) << text;
    // After the failure, pumping for a while must not start the server again.
    pump(500ms);
    EXPECT_FALSE(window_->controller().has_server()) << "not started again";
}

TEST_F(LauncherWindowTest, MissingServerProgramIsReported) {
    open();
    click("start");
    // Two log entries: the start message and the failure line.
    ASSERT_TRUE(wait_for("log.children.length === 2", 5s));
    EXPECT_EQ(eval("log.lastElementChild.textContent"),
              "\"Не удалось запустить сервер: No such file or directory (os error 2)\"");
    EXPECT_EQ(pill(), "\"off Остановлен\"");
}

TEST_F(LauncherWindowTest, OutputLinesReachTheLogAsPlainText) {
    use_server(MAROVALE_FAKE_SERVER);
    setenv("MAROVALE_FAKE_MODE", "chatty", 1);
    open();
    click("start");
    ASSERT_TRUE(wait_for("log.textContent.includes('windows line')", 10s)) << log_text();
    EXPECT_EQ(eval("log.querySelector('b')"), "null") << "markup stays text";
    // The C++ escapes become JavaScript escapes, so the expected text has one backslash and a real
    // tab. Finding it, with no b element in the log, shows the line was inserted as text.
    EXPECT_EQ(eval("[...log.children].some(e => e.textContent === '<b>bold</b> & \"quoted\" \\\\ back\\tslash')"),
              "true")
        << log_text();
    EXPECT_EQ(eval("[...log.children].some(e => e.textContent === 'windows line')"), "true");
    click("stop");
    // The unended last line arrives with the end of the stream, also after the end message.
    ASSERT_TRUE(wait_for("[...log.children].some(e => e.textContent === 'no line end')", 10s)) << log_text();
    ASSERT_TRUE(wait_for("log.textContent.includes('Сервер остановлен.')", 10s));
}

TEST_F(LauncherWindowTest, ViewStaysOnThePage) {
    open();
    eval("window.marker = 1");
    // None of these navigations, the new window or the reload may leave or reload the page. The
    // marker surviving and the address staying the same prove it.
    eval("location.href = 'http://127.0.0.1:9/'");
    eval("location.href = 'marovale://launcher/?again'");
    eval("document.body.insertAdjacentHTML('beforeend', '<a id=out href=\"marovale://launcher/x\" target=_blank>x</a>'); out.click()");
    EXPECT_EQ(eval("window.open('marovale://launcher/')"), "null");
    eval("location.reload()");
    pump(500ms);
    EXPECT_EQ(eval("location.href"), "\"marovale://launcher/\"");
    EXPECT_EQ(eval("window.marker"), "1") << "the page was not reloaded or replaced";
}

TEST_F(LauncherWindowTest, PageFunctionsFollowTheirRules) {
    open();
    // 241 lines: the first one goes.
    eval("for (let i = 1; i <= 241; i++) appendLog('line ' + i)");
    EXPECT_EQ(eval("[log.children.length, log.firstElementChild.textContent, log.lastElementChild.textContent].join()"),
              "\"240,line 2,line 241\"");
    // Within 1 px of the bottom counts as following the end.
    EXPECT_EQ(eval("log.scrollHeight - log.scrollTop - log.clientHeight <= 1"), "true") << "followed the end";
    // Scrolled 200 px up, a new line must leave the view where it is. At 30 px from the bottom, it
    // must follow the end again.
    eval("log.scrollTop = log.scrollHeight - log.clientHeight - 200; window.kept = log.scrollTop");
    eval("appendLog('while reading back')");
    EXPECT_EQ(eval("log.scrollTop === kept"), "true") << "scrolled up: new lines do not move the view";
    eval("log.scrollTop = log.scrollHeight - log.clientHeight - 30; appendLog('near the end')");
    EXPECT_EQ(eval("log.scrollHeight - log.scrollTop - log.clientHeight <= 1"), "true");

    eval("showState('online'); showAddress('http://127.0.0.1:7447')");
    // 52428800 bytes / 1048576 gives 50 MiB, and a null cpu draws no bar.
    eval("showMetrics({cpu: null, memoryBytes: 52428800, uptimeSeconds: 0})");
    EXPECT_EQ(eval("[cpu, memory, uptime].map(e => e.textContent).join('|')"), "\"—|50 МиБ|00:00:00\"");
    EXPECT_EQ(eval("cpuChart.childElementCount"), "0");
    // 3.54 shows one decimal with a comma. 1572864 bytes is 1.5 MiB, and 90061 s is 25 h, 1 min
    // and 1 s, so hours go past 24.
    eval("showMetrics({cpu: 3.54, memoryBytes: 1572864, uptimeSeconds: 90061})");
    EXPECT_EQ(eval("[cpu, memory, uptime].map(e => e.textContent).join('|')"), "\"3,5 %|1,5 МиБ|25:01:01\"");
    eval("showMetrics({cpu: 0, memoryBytes: null, uptimeSeconds: 61})");
    EXPECT_EQ(eval("[cpu, memory, uptime].map(e => e.textContent).join('|')"), "\"0 %|—|00:01:01\"");
    EXPECT_EQ(eval("cpuChart.lastElementChild.getBoundingClientRect().height >= 1"), "true")
        << "cpu 0 still draws the smallest bar";
    // The chart keeps 30 bars: the cpu 0 bar plus 29 more. Adding cpu 100 drops the oldest bar,
    // leaving the loop's cpu 0 bar first.
    eval("for (let i = 0; i < 29; i++) showMetrics({cpu: i, memoryBytes: 1, uptimeSeconds: 1})");
    EXPECT_EQ(eval("cpuChart.childElementCount"), "30");
    EXPECT_EQ(eval("cpuChart.firstElementChild.style.height"), "\"0%\"");
    eval("showMetrics({cpu: 100, memoryBytes: 1, uptimeSeconds: 1})");
    EXPECT_EQ(eval("[cpuChart.childElementCount, cpuChart.firstElementChild.style.height, cpuChart.lastElementChild.style.height].join()"),
              "\"30,0%,100%\"");
    // The newest bar has a colour of its own, different from older bars.
    EXPECT_EQ(eval("getComputedStyle(cpuChart.lastElementChild).backgroundColor"), "\"rgb(214, 198, 255)\"");
    EXPECT_EQ(eval("getComputedStyle(cpuChart.firstElementChild).backgroundColor"), "\"rgb(169, 152, 239)\"");
    EXPECT_EQ(eval("getComputedStyle(state).backgroundColor"), "\"rgb(37, 59, 53)\"");

    // In the stopping state, metrics are ignored and the last readings and address stay. The off
    // state then clears all of them.
    eval("showState('stopping'); showMetrics({cpu: 50, memoryBytes: 1, uptimeSeconds: 5})");
    EXPECT_EQ(eval("[uptime.textContent, cpuChart.childElementCount, address.value].join()"),
              "\"00:00:01,30,http://127.0.0.1:7447\"")
        << "stopping: metrics ignored, readings and address kept";
    EXPECT_EQ(eval("getComputedStyle(state).color"), "\"rgb(242, 205, 147)\"");
    eval("showState('off')");
    EXPECT_EQ(eval("[cpu.textContent, memory.textContent, uptime.textContent, cpuChart.childElementCount, address.value].join()"),
              "\"—,—,—,0,\"");
    eval("document.getElementById('clear').click()");
    EXPECT_EQ(eval("log.children.length"), "0");
}

TEST_F(LauncherWindowTest, RealServerStartsAndStopsWithCodeZero) {
    const fs::path real = MAROVALE_REAL_SERVER;
    // The test is skipped when no real server program was built.
    if (real.empty() || !fs::exists(real)) GTEST_SKIP() << "marovale-server is not built";
    use_server(real);
    // Port 0 lets the server choose a free port, and the address shown must carry that nonzero
    // port.
    setenv("MAROVALE_PORT", "0", 1);
    // The data folder given here must appear as the database path in the server's log.
    setenv("MAROVALE_DATA_DIR", (dir_ / "data").c_str(), 1);
    open();
    eval("window.samples = []; { const show = showMetrics; showMetrics = s => { samples.push(s); show(s); }; }");
    click("start");
    ASSERT_TRUE(wait_for("state.dataset.state === 'online'", 30s)) << log_text();
    std::string address = eval("address.value");
    EXPECT_TRUE(std::regex_match(address, std::regex(R"("http://127\.0\.0\.1:[1-9][0-9]*")"))) << address;
    ASSERT_TRUE(wait_for("log.textContent.includes('SQLite: ')", 10s)) << log_text();
    EXPECT_NE(log_text().find("SQLite: " + (dir_ / "data" / "marovale.sqlite3").string()), std::string::npos)
        << log_text();
    ASSERT_TRUE(wait_for("samples.length >= 2", 10s));
    EXPECT_EQ(eval("samples[1].memoryBytes > 1000000 && typeof samples[1].cpu === 'number'"), "true");
    window_->window().request_close();
    ASSERT_TRUE(wait_finished(30s)) << log_text();
    EXPECT_EQ(eval("log.lastElementChild.textContent"), "\"Сервер остановлен.\"") << log_text();
    EXPECT_TRUE(children_named("marovale-server").empty());
}

// A real pointer click from outside the program. point: "x,y" as JSON, in CSS pixels of the
// page, which fills the window at scale 1.
void click_from_outside(const std::string& point) {
    int x = 0, y = 0;
    // The point arrives as a JSON string, quotes included, such as "\"120,48\"".
    ASSERT_EQ(std::sscanf(point.c_str(), "\"%d,%d\"", &x, &y), 2) << point;
    // xdotool waits for a visible window titled exactly "Marovale Server", then moves the pointer
    // relative to it and clicks.
    std::string command = "xdotool search --sync --onlyvisible --name '^Marovale Server$' mousemove --window %1 " +
                          std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(LauncherWindowTest, ClickingIntoTheAddressLeavesTheWholeAddressSelected) {
    open();
    eval("showState('online'); showAddress('http://127.0.0.1:7447')");
    // Counting mouseup events shows that each outside click reached the field.
    eval("window.mouseups = 0; address.addEventListener('mouseup', () => mouseups++)");
    const std::string middle = "(r => [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)].join())"
                               "(address.getBoundingClientRect())";
    const std::string selection = "[address.selectionStart, address.selectionEnd].join()";

    click_from_outside(eval(middle));
    ASSERT_TRUE(wait_for("mouseups === 1", 10s)) << "the click never reached the field";
    EXPECT_EQ(eval("document.activeElement === address"), "true");
    EXPECT_EQ(eval(selection), "\"0,21\"") << "the focusing click keeps the whole address selected";

    // Once the field has focus, a click places the caret as in any text field (further left, so
    // that it is no double click).
    click_from_outside(eval("(r => [Math.round(r.x + 20), Math.round(r.y + r.height / 2)].join())"
                                    "(address.getBoundingClientRect())"));
    ASSERT_TRUE(wait_for("mouseups === 2", 10s));
    // An equal start and end mean a caret and no selection.
    EXPECT_EQ(eval("address.selectionStart === address.selectionEnd"), "true") << eval(selection);
}

}  // namespace
}  // namespace marovale::launcher
