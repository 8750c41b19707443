/*
 * Starts a server on a fresh data directory and checks that /api/health answers 200 with its fixed
 * JSON body, a JSON content type and cache-control no-store.
 */
#include <gtest/gtest.h>

#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

TEST(Health, AnswersItsFixedBodyWithTheFixedHeaders) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    auto r = request(server.port(), {.method = "GET", .target = "/api/health"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"app":"marovale","status":"ok"})");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("cache-control"), "no-store");
}

}  // namespace
}  // namespace marovale::test
