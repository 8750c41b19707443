// The test servers: what a test looks at in /proc/<pid> is the server, never the forked copy
// of the test, and none of the test's own descriptors reach it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> open_files(int pid) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(fd.path(), ec);
        if (!ec) files.push_back(target);
    }
    return files;
}

TEST(TestServer, RunsTheServerWithNoneOfTheTestsDescriptorsFromTheFirstLook) {
    TempDir dir;
    const fs::path kept = fs::canonical(dir.path) / "kept";
    const fs::path closed_on_exec = fs::canonical(dir.path) / "closed-on-exec";
    int plain = ::open(kept.c_str(), O_CREAT | O_RDWR, 0600);
    int cloexec = ::open(closed_on_exec.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(plain, 0);
    ASSERT_GE(cloexec, 0);

    ServerOptions o;
    o.wait_for_banner = false;
    ServerProcess server(dir.path + "/data", o);
    std::error_code ec;
    EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(server.pid()) + "/exe", ec), fs::read_symlink("/proc/self/exe"))
        << "still the copy of the test";
    for (const auto& file : open_files(server.pid())) {
        EXPECT_NE(file, kept);
        EXPECT_NE(file, closed_on_exec);
    }
    ::close(plain);
    ::close(cloexec);
}

}  // namespace
}  // namespace marovale::test
