// The HTTP service as a client meets it: the local-only guard, routing answers, HEAD,
// keep-alive, HTTP/1.0 and requests that are not HTTP/1.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

// Test fixture that shares one server process across every test in the suite, because
// SetUpTestSuite and TearDownTestSuite run once for the whole suite rather than once per test.
class Http : public ::testing::Test {
protected:
    // The directory is made first because the server's data path lies inside it.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        server_ = new ServerProcess(dir_->path + "/data");
    }
    // Objects are deleted in reverse order of creation, so the directory outlives the server
    // object.
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }
    static std::uint16_t port() { return server_->port(); }
    // The port as decimal text, used to build Host and Origin values.
    static std::string p() { return std::to_string(port()); }
    static TempDir* dir_;
    static ServerProcess* server_;
};
TempDir* Http::dir_ = nullptr;
ServerProcess* Http::server_ = nullptr;

// These headers are expected on routed answers such as the 404 and 405, and are absent from guard
// refusals and unparsable requests.
const char* kFixed[] = {"cache-control", "x-content-type-options", "content-security-policy"};

// Checks a refusal by the local-only guard: status 403, the fixed JSON error body with a JSON
// content type, and none of the kFixed headers, which is how a refusal is told apart from a routed
// answer. The why text labels each failure with the case being tried.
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
        // no_host sends no Host header at all, which is a separate case from an empty one.
        if (c.host) call.headers.push_back({"Host", *c.host});
        else call.no_host = true;
        auto r = request(port(), call);
        if (c.passes) EXPECT_EQ(r.status, 200) << c.host.value_or("(none)");
        else expect_refused(r, c.host.value_or("(none)"));
    }
}

// The host part of the Origin is compared without regard to case, but the scheme is not, and no
// path may follow the port. The values "null", empty, https, another loopback address and a
// missing host are refused.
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
        // Only Origin is set here, yet the good cases get 200, so request must supply an accepted
        // Host by default.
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
    // A path with no route still gets 403 rather than 404 when the Host is bad.
    expect_refused(request(port(), {.target = "/api/nothing", .headers = {{"Host", "evil:1"}}}), "404 path");
}

// Unlike guard refusals, these answers have empty bodies but still carry the fixed headers.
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

    // Path matching is exact and case-sensitive: a trailing slash, an upper-case segment or a
    // doubled slash each miss the route.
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
    // 32 is the byte length of the GET body checked below, {"app":"marovale","status":"ok"}.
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
    // Three requests go out in one write. The 404 in the middle must neither end the connection
    // nor reorder the replies.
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
    // The status line echoes the request's HTTP/1.0 version.
    EXPECT_TRUE(r->head.starts_with("HTTP/1.0 200"));
    EXPECT_TRUE(c.closed_by_peer());

    RawClient k(port());
    k.send("GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + p() + "\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(k.read_reply());
    EXPECT_FALSE(k.closed_by_peer(std::chrono::milliseconds(200)));
}

TEST_F(Http, Http2PrefaceIsClosedWithoutAnswer) {
    RawClient c(port());
    // This is the HTTP/2 client preface. A reply within one second, or an open connection
    // afterwards, fails the test.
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
    // After the 400 answer the server closes the connection.
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Http, ClientsThatCloseBeforeTheirAnswerLeaveTheServerServing) {
    for (int i = 0; i < 20; ++i) {
        // Each client is destroyed at the end of its pass, right after sending, so none waits for
        // its answer before the next one starts.
        RawClient c(port());
        c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + p() + "\r\n\r\n");
    }
    EXPECT_EQ(request(port(), {.target = "/api/health"}).status, 200);
}

}  // namespace
}  // namespace marovale::test

namespace marovale::test {
namespace {

// The most a socket's send buffer may grow to on this system.
std::size_t largest_send_buffer() {
    // tcp_wmem holds three numbers: minimum, default and maximum. Only the last is used. If the
    // file cannot be read, the values stay 0, and the ASSERT_GT below then fails.
    std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    file >> least >> initial >> most;
    return most;
}

// Pipelined page requests whose answers together outgrow the server's send buffer and the
// client's small receive buffer: the server is still writing when the client goes, so a
// write fails under it.
TEST(Vanishing, AClientThatVanishesMidAnswerLeavesTheServerServing) {
    TempDir dir;
    // The test uses its own server instead of the fixture's, because it stops that server with
    // SIGINT.
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    const std::string page = "GET / HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
    {
        // A small receive buffer lets little of the answers pile up on the client side.
        constexpr int kReceiveBuffer = 64 * 1024;
        RawClient c(server.port(), kReceiveBuffer);
        c.send(page);
        auto first = c.read_reply();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200);
        ASSERT_FALSE(first->body.empty());
        // in_buffers is the number of bytes that can be queued between the two ends.
        const std::size_t in_buffers = largest_send_buffer() + 4 * kReceiveBuffer;
        ASSERT_GT(in_buffers, 4u * kReceiveBuffer) << "no send buffer limit to be read";
        // Twice the bufferable bytes, counted in page answers. For example, with a maximum of
        // 4194304, in_buffers is 4456448; with a 10000-byte body, count = 8912896/10000 + 1 = 892.
        const std::size_t count = 2 * in_buffers / first->body.size() + 1;
        std::string many;
        for (std::size_t i = 0; i < count; ++i) many += page;
        c.send(many);
        // One answer to the batch shows the server is writing before the client leaves.
        ASSERT_TRUE(c.read_reply()) << "the server is on the batch";
        // Leaving with unread bytes resets the connection.
    }
    // The server still answers after the failed write.
    EXPECT_EQ(request(server.port(), {.target = "/api/health"}).status, 200);
    // A graceful stop waits for every connection: the failed one has ended.
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(), 0) << server.stderr_text();
}

TEST(Accept, RunningOutOfFilesIsReportedOnceAndServingGoesOn) {
    TempDir dir;
    ServerOptions o;
    // This low limit lets 80 connections use up the server's descriptors.
    o.open_file_limit = 48;
    ServerProcess server(dir.path + "/data", o);
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 80; ++i) crowd.push_back(std::make_unique<RawClient>(server.port()));
    // The server's stderr shows that accept failed before the crowd is dropped.
    ASSERT_TRUE(server.wait_for_stderr("Accept: ")) << server.stderr_text();
    crowd.clear();
    // The crowd's connections close one by one as the server notices; until then a request
    // may find no free file. The first answer ends the wait.
    HttpReply r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop retries until a 200 or a 30-second deadline. A thrown request sleeps 20 ms before
    // the next try, while a non-200 reply retries at once.
    while (r.status != 200 && std::chrono::steady_clock::now() < deadline) {
        try {
            r = request(server.port(), {.target = "/api/health"});
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(r.status, 200);
    std::string err = server.stderr_text();
    EXPECT_NE(err.find("Accept: Too many open files\n"), std::string::npos) << err;
    // The first and last positions being equal shows the message was written exactly once,
    // although accept failed repeatedly.
    EXPECT_EQ(err.find("Accept: Too many open files\n"), err.rfind("Accept: Too many open files\n")) << err;
    server.signal(SIGINT);
    // An exit status of 0 after SIGINT means the server stopped cleanly despite the exhaustion.
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace marovale::test
