// A stand-in for marovale-server in managed mode, steered by MAROVALE_FAKE_MODE:
//   normal       banner, a database line and an error-stream line; stops on "stop" or end of input
//   busy         as normal, with one thread spinning on a processor
//   silent       never prints the banner; stops like normal
//   fail         one "Error: " line on standard error, exit code 1
//   abort        as normal, but ends by SIGABRT instead of stopping
//   deaf         closes its input at once, prints the banner, exits 0 after 1.5 s
//   slow-stop    as normal, but takes 1.5 s to exit after the stop; with MAROVALE_FAKE_RELEASE,
//                until that file exists instead (a minute at most)
//   chatty       as normal, then lines with markup, quotes, a tab, CR LF and no final line end
// MAROVALE_FAKE_RECORD names a file that gets "pid <n>" at start and "exit 0" after a stop.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void record(const std::string& line) {
    std::string path = env("MAROVALE_FAKE_RECORD", "");
    if (path.empty()) return;
    std::ofstream(path, std::ios::app) << line << '\n';
}

void banner() {
    std::string port = env("MAROVALE_PORT", "7447");
    if (port == "0") port = "47999";
    std::cout << "Marovale Server  |  http://127.0.0.1:" << port << std::endl;
    std::cout << "SQLite: /tmp/fake/marovale.sqlite3" << std::endl;
    std::cerr << "fake: listening" << std::endl;
}

// Waits for a "stop" line (blanks around it allowed) or the end of input.
void wait_for_stop() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto first = line.find_first_not_of(" \t\r");
        auto last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos && line.substr(first, last - first + 1) == "stop") return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool managed = false;
    for (int i = 0; i < argc; ++i) managed = managed || std::string(argv[i]) == "--managed";
    if (!managed) {
        std::cerr << "fake: not managed" << std::endl;
        return 2;
    }
    record("pid " + std::to_string(getpid()));
    const std::string mode = env("MAROVALE_FAKE_MODE", "normal");

    if (mode == "fail") {
        std::cerr << "Error: Os { code: 98, kind: AddrInUse, message: \"Порт 7447: Address already in use\" }"
                  << std::endl;
        return 1;
    }
    if (mode == "deaf") {
        close(0);
        banner();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        record("exit 0");
        return 0;
    }
    std::atomic<bool> spinning{mode == "busy"};
    std::thread spinner([&] {
        volatile unsigned long long n = 0;
        while (spinning) n = n + 1;
    });
    if (mode != "silent") banner();
    if (mode == "chatty") {
        std::cout << "<b>bold</b> & \"quoted\" \\ back\tslash" << std::endl;
        std::cout << "windows line\r\n" << std::flush;
        std::cout << "no line end" << std::flush;
    }
    wait_for_stop();
    spinning = false;
    spinner.join();
    if (mode == "abort") std::abort();
    if (mode == "slow-stop") {
        const std::string release = env("MAROVALE_FAKE_RELEASE", "");
        if (release.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    record("exit 0");
    return 0;
}
