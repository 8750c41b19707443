// The HTTP service as a client meets it: the local-only guard, routing answers, HEAD,
// keep-alive, HTTP/1.0 and requests that are not HTTP/1.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        server_ = new ServerProcess(dir_->path + "/data");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }
    static std::uint16_t port() { return server_->port(); }
    static std::string p() { return std::to_string(port()); }
    static TempDir* dir_;
    static ServerProcess* server_;
};
TempDir* Http::dir_ = nullptr;
ServerProcess* Http::server_ = nullptr;

const char* kFixed[] = {"cache-control", "x-content-type-options", "content-security-policy"};

void expect_refused(const HttpReply& r, const std::string& why) {
    EXPECT_EQ(r.status, 403) << why;
    EXPECT_EQ(r.body, R"({"error":"Разрешено только локальное подключение."})") << why;
    EXPECT_EQ(r.header("content-type"), "application/json") << why;
    for (auto h : kFixed) EXPECT_FALSE(r.has(h)) << why << " " << h;
}

TEST_F(Http, HostMustNameThisServer) {
    struct Case {
        std::optional<std::string> host;
        bool passes;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p(), true},  {"localhost:" + p(), true},       {"LocalHost:" + p(), true},
        {"localhost", false},        {"127.0.0.1", false},             {"[::1]:" + p(), false},
        {"127.0.0.1:0" + p(), false}, {"localhost:" + std::to_string(port() + 1), false},
        {"", false},                 {std::nullopt, false},            {"localhost :" + p(), false},
        {"127.0.0.01:" + p(), false},
    };
    for (const auto& c : cases) {
        Call call{.target = "/api/health"};
        if (c.host) call.headers.push_back({"Host", *c.host});
        else call.no_host = true;
        auto r = request(port(), call);
        if (c.passes) EXPECT_EQ(r.status, 200) << c.host.value_or("(none)");
        else expect_refused(r, c.host.value_or("(none)"));
    }
}

TEST_F(Http, OriginWhenSentMustBeThePlainHttpOriginOfThisServer) {
    struct Case {
        std::string origin;
        bool passes;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + p(), true},   {"http://LOCALHOST:" + p(), true},
        {"null", false},                     {"", false},
        {"https://localhost:" + p(), false}, {"HTTP://localhost:" + p(), false},
        {"http://localhost:" + p() + "/", false}, {"http://127.0.0.2:" + p(), false},
        {"http://", false},
    };
    for (const auto& c : cases) {
        auto r = request(port(), {.target = "/api/health", .headers = {{"Origin", c.origin}}});
        if (c.passes) EXPECT_EQ(r.status, 200) << c.origin;
        else expect_refused(r, c.origin);
    }
    // A good Origin does not make up for a bad Host.
    expect_refused(request(port(), {.target = "/api/health",
                                    .headers = {{"Host", "example.com"}, {"Origin", "http://127.0.0.1:" + p()}}}),
                   "bad host");
}

TEST_F(Http, GuardRunsBeforeRoutingEvenForUnknownPaths) {
    expect_refused(request(port(), {.target = "/api/nothing", .headers = {{"Host", "evil:1"}}}), "404 path");
}

TEST_F(Http, UnknownPathsAre404AndUnservedMethods405WithAllow) {
    auto nothing = request(port(), {.target = "/api/nothing"});
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(nothing.body, "");
    for (auto h : kFixed) EXPECT_TRUE(nothing.has(h)) << h;

    auto wrong = request(port(), {.method = "POST", .target = "/api/health", .body = ""});
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.header("allow"), "GET,HEAD");
    EXPECT_EQ(wrong.body, "");
    for (auto h : kFixed) EXPECT_TRUE(wrong.has(h)) << h;

    for (auto target : {"/api/health/", "/API/health", "/api//health"})
        EXPECT_EQ(request(port(), {.target = target}).status, 404) << target;
    // The query string takes no part in matching.
    EXPECT_EQ(request(port(), {.target = "/api/health?x=1"}).status, 200);
}

TEST_F(Http, HeadAnswersTheGetHeadersWithoutBody) {
    RawClient c(port());
    c.send("HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n");
    auto r = c.read_reply(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-length"), "32");
    // The next answer on the connection starts right after the head: nothing was sent as body.
    c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n");
    auto next = c.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"app":"marovale","status":"ok"})");
}

TEST_F(Http, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    RawClient c(port());
    std::string one = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n";
    std::string missing = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n";
    c.send(one + missing + one);
    auto a = c.read_reply(), b = c.read_reply(), d = c.read_reply();
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(b->status, 404);
    EXPECT_EQ(d->status, 200);
    EXPECT_FALSE(c.closed_by_peer(std::chrono::milliseconds(200)));
}

TEST_F(Http, Http10IsServedAndClosedUnlessKeptAlive) {
    RawClient c(port());
    c.send("GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->head.starts_with("HTTP/1.0 200"));
    EXPECT_TRUE(c.closed_by_peer());

    RawClient k(port());
    k.send("GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + p() + "\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(k.read_reply());
    EXPECT_FALSE(k.closed_by_peer(std::chrono::milliseconds(200)));
}

TEST_F(Http, Http2PrefaceIsClosedWithoutAnswer) {
    RawClient c(port());
    c.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
    EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Http, UnparsableRequestsGetAPlainAnswerWithoutTheFixedHeaders) {
    RawClient c(port());
    c.send("GARBAGE\r\n\r\n");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    for (auto h : kFixed) EXPECT_FALSE(r->has(h)) << h;
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Http, AClientThatVanishesMidAnswerLeavesTheServerServing) {
    for (int i = 0; i < 20; ++i) {
        RawClient c(port());
        c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n");
    }
    EXPECT_EQ(request(port(), {.target = "/api/health"}).status, 200);
}

}  // namespace
}  // namespace marovale::test

namespace marovale::test {
namespace {

TEST(Accept, RunningOutOfFilesIsReportedOnceAndServingGoesOn) {
    TempDir dir;
    ServerOptions o;
    o.open_file_limit = 48;
    ServerProcess server(dir.path + "/data", o);
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 80; ++i) crowd.push_back(std::make_unique<RawClient>(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    crowd.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    HttpReply r;
    for (int i = 0; i < 50; ++i) {
        try {
            r = request(server.port(), {.target = "/api/health"});
            if (r.status == 200) break;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(r.status, 200);
    std::string err = server.stderr_text();
    EXPECT_NE(err.find("Accept: Too many open files\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Accept: Too many open files\n"), err.rfind("Accept: Too many open files\n")) << err;
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace marovale::test
