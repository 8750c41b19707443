// Where one request ends and the next begins, as a careless or hostile client tests it: codings
// that leave a body without an end, declared lengths past every limit, bodies that no handler
// reads, absolute targets and empty lines between requests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

const char* kFixed[] = {"cache-control", "x-content-type-options", "content-security-policy"};
constexpr std::size_t kMebibyte = 1 << 20;

// One server for the suite, started on first use and stopped when the test program ends.
class Framing : public ::testing::Test {
protected:
    static ServerProcess& server() {
        static TempDir dir;
        static ServerProcess process(dir.path + "/data");
        return process;
    }
    static std::uint16_t port() { return server().port(); }
    static std::string host() { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
    static std::string health() { return "GET /api/health HTTP/1.1\r\n" + host() + "\r\n"; }
};

TEST_F(Framing, ACodingOtherThanChunkedLastIsRefusedAndNothingAfterItIsARequest) {
    for (std::string coding : {"gzip", "identity", "xchunked", "chunked, identity", ""}) {
        RawClient c(port());
        c.send("POST /api/account/logout HTTP/1.1\r\n" + host() + "Transfer-Encoding: " + coding +
               "\r\n\r\nGET /api/nothing HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
        auto r = c.read_reply();
        ASSERT_TRUE(r) << coding;
        EXPECT_EQ(r->status, 400) << coding;
        for (auto h : kFixed) EXPECT_FALSE(r->has(h)) << coding << " " << h;
        EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(500))) << coding << ": the body was answered";
        EXPECT_TRUE(c.closed_by_peer()) << coding;
    }
    // chunked alone frames the body.
    RawClient c(port());
    c.send("POST /api/account/logout HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n" +
           "5\r\nhello\r\n0\r\n\r\n" + health());
    auto logout = c.read_reply(), next = c.read_reply();
    ASSERT_TRUE(logout && next);
    EXPECT_EQ(logout->status, 204);
    EXPECT_EQ(next->status, 200);
}

// chunked last gives the body an end, but a coding before it is one the server cannot undo:
// taking the bytes as they are would store a compressed body as if it were plain.
TEST_F(Framing, ACodingBeforeChunkedIsNotImplementedAndTheConnectionCloses) {
    const std::string account = R"({"name":"gzipped","password":"password123"})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", account.size());
    for (std::string codings : {"Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: identity, chunked\r\n",
                                "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
        RawClient c(port());
        c.send("POST /api/account/register HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n" + codings +
               "\r\n" + size + "\r\n" + account + "\r\n0\r\n\r\n" + health());
        auto r = c.read_reply();
        ASSERT_TRUE(r) << codings;
        EXPECT_EQ(r->status, 501) << codings;
        for (auto h : kFixed) EXPECT_TRUE(r->has(h)) << codings << " " << h;
        EXPECT_EQ(r->header("connection"), "close") << codings;
        EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(500))) << codings << ": answered on";
        EXPECT_TRUE(c.closed_by_peer()) << codings;
    }
    // Nothing was stored: the nickname is still free.
    auto r = json_call(port(), "POST", "/api/account/register", account);
    EXPECT_EQ(r.status, 200) << r.body;
}

// An HTTP/1.0 message with Transfer-Encoding has faulty framing (RFC 9112 section 6.1): the
// server cannot tell where it ends, whatever Connection says.
TEST_F(Framing, Http10WithTransferEncodingIsRefusedAndClosed) {
    RawClient c(port());
    c.send("POST /api/account/logout HTTP/1.0\r\n" + host() +
           "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + health());
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    for (auto h : kFixed) EXPECT_FALSE(r->has(h)) << h;
    EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(500))) << "the bytes after it were a request";
    EXPECT_TRUE(c.closed_by_peer());
}

// Two Host lines leave no one host to judge (RFC 9112 section 3.2), in either order and even
// when both name this server.
TEST_F(Framing, TwoHostLinesAreRefusedAndClosed) {
    const std::string evil = "Host: evil\r\n";
    for (std::string hosts : {host() + evil, evil + host(), host() + host()}) {
        RawClient c(port());
        c.send("GET /api/health HTTP/1.1\r\n" + hosts + "\r\n" + health());
        auto r = c.read_reply();
        ASSERT_TRUE(r) << hosts;
        EXPECT_EQ(r->status, 400) << hosts;
        EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(500))) << hosts << ": answered on";
        EXPECT_TRUE(c.closed_by_peer()) << hosts;
    }
}

// A route that needs the caller judges the session from the head alone: a client without one
// is refused before the server holds a byte of its body, and never invited to send it.
TEST_F(Framing, WithoutASessionARouteThatNeedsTheCallerRefusesBeforeTheBody) {
    const std::string unknown = "Cookie: marovale_session_" + std::to_string(port()) + "=" + std::string(43, 'A') + "\r\n";
    const std::string expect = "Expect: 100-continue\r\n";
    struct Case {
        std::string target;
        std::string extra;
    };
    const Case cases[] = {
        {"/api/server/setup", ""},
        {"/api/messages", ""},
        {"/api/roles", ""},
        {"/api/server/setup", expect},
        {"/api/roles", expect},
        // A well-formed token of no session costs a lookup and is refused as fast.
        {"/api/messages", unknown},
        {"/api/server/setup", unknown + expect},
    };
    for (const auto& c : cases) {
        const std::string what = c.target + " " + c.extra;
        RawClient client(port());
        client.send("POST " + c.target + " HTTP/1.1\r\n" + host() + c.extra +
                    "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
        auto r = client.read_reply(false, std::chrono::seconds(1));
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, 401) << what;
        EXPECT_EQ(r->body, R"({"error":"Войдите в аккаунт."})") << what;
        for (auto h : kFixed) EXPECT_TRUE(r->has(h)) << what << " " << h;
        // The body was never read, so the connection cannot go on.
        EXPECT_EQ(r->header("connection"), "close") << what;
        EXPECT_TRUE(client.closed_by_peer()) << what;
    }
}

TEST_F(Framing, WithASessionTheBodyIsInvitedAndReadAsBefore) {
    const std::string cookie = register_account(port(), "continued");
    const std::string body = R"({"channel":"general","text":"after the interim answer"})";
    RawClient c(port());
    c.send("POST /api/messages HTTP/1.1\r\n" + host() + "Cookie: " + cookie +
           "\r\nExpect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n");
    auto interim = c.read_reply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    c.send(body + health());
    auto posted = c.read_reply(), next = c.read_reply();
    ASSERT_TRUE(posted && next);
    EXPECT_EQ(posted->status, 201) << posted->body;
    EXPECT_EQ(next->status, 200);
}

// An HTTP/1.0 client knows no interim answers: it must get none, and its body is read as it
// comes (RFC 9110 section 10.1.1). HTTP/1.1 is still invited to send it.
TEST_F(Framing, ContinueIsSentOnlyToHttp11) {
    register_account(port(), "expecting");
    const std::string body = R"({"name":"expecting","password":"password123"})";
    for (std::string version : {"1.0", "1.1"}) {
        RawClient c(port());
        c.send("POST /api/account/login HTTP/" + version + "\r\n" + host() +
               "Expect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
        auto first = c.read_reply();
        ASSERT_TRUE(first) << version;
        if (version == "1.1") {
            EXPECT_EQ(first->head, "HTTP/1.1 100 Continue\r\n");
            first = c.read_reply();
            ASSERT_TRUE(first) << version;
        }
        EXPECT_TRUE(first->head.starts_with("HTTP/" + version + " 200 ")) << version << ": " << first->head;
        EXPECT_TRUE(session_cookie_of(*first)) << version;
    }
}

TEST_F(Framing, ADeclaredLengthPastAMebibyteGetsTheRoutesOwnAnswer) {
    struct Case {
        std::string target;
        std::string length;
        int status;
    };
    const Case cases[] = {
        {"/api/account/login", "1048576", 413},
        {"/api/account/login", "1048577", 413},
        {"/api/account/login", "1000000000000", 413},
        {"/api/account/logout", "1048577", 204},
    };
    for (const auto& c : cases) {
        const std::string what = c.target + " " + c.length;
        RawClient client(port());
        client.send("POST " + c.target + " HTTP/1.1\r\n" + host() +
                    "Content-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n");
        auto r = client.read_reply();
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, c.status) << what;
        if (c.status == 413) {
            EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded") << what;
            EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << what;
        }
        for (auto h : kFixed) EXPECT_TRUE(r->has(h)) << what << " " << h;
        // The body was never read, so the connection cannot go on.
        EXPECT_TRUE(client.closed_by_peer()) << what;
    }
}

TEST_F(Framing, BodiesNoHandlerReadsAreDroppedAndTheConnectionGoesOn) {
    const std::string mebibyte(kMebibyte, 'x');
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"logout", "POST /api/account/logout HTTP/1.1\r\n" + host() + "Content-Length: 1048576\r\n\r\n" + mebibyte, 204},
        {"guard-refused",
         "POST /api/messages HTTP/1.1\r\nHost: evil.com\r\nContent-Type: application/json\r\n"
         "Content-Length: 1048576\r\n\r\n" + mebibyte,
         403},
        {"unknown path, chunked",
         "POST /api/nothing HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n" +
             "4000\r\n" + std::string(0x4000, 'y') + "\r\n3;note=1\r\nabc\r\n0\r\nTrailer: z\r\n\r\n",
         404},
        {"health with a body", "GET /api/health HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n\r\nabc", 200},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        client.send(c.request + health());
        auto first = client.read_reply(), second = client.read_reply();
        ASSERT_TRUE(first && second) << c.what;
        EXPECT_EQ(first->status, c.status) << c.what;
        EXPECT_EQ(second->status, 200) << c.what;
        EXPECT_EQ(second->body, R"({"app":"marovale","status":"ok"})") << c.what;
    }
}

TEST_F(Framing, AnAbsoluteTargetIsRoutedByItsPathAndMustNameThisServer) {
    const std::string p = std::to_string(port());
    struct Case {
        std::string target;
        std::string host_line;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + p + "/api/health", host(), 200, R"({"app":"marovale","status":"ok"})"},
        {"HTTP://LocalHost:" + p + "/api/health?x=1", host(), 200, R"({"app":"marovale","status":"ok"})"},
        {"http://127.0.0.1:" + p + "/?choose=x", host(), 400,
         "Failed to deserialize query string: choose: invalid digit found in string"},
        {"http://127.0.0.1:" + p + "?choose=x", host(), 400,
         "Failed to deserialize query string: choose: invalid digit found in string"},
        {"http://127.0.0.1:" + p + "/api/nothing", host(), 404, ""},
        // The guard still judges Host, and the target's own host as well.
        {"http://127.0.0.1:" + p + "/api/health", "Host: evil.com\r\n", 403, ""},
        {"http://evil.com/api/health", host(), 403, ""},
        {"http://127.0.0.1:" + std::to_string(port() + 1) + "/api/health", host(), 403, ""},
        {"http://user@127.0.0.1:" + p + "/api/health", host(), 403, ""},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        client.send("GET " + c.target + " HTTP/1.1\r\n" + c.host_line + "\r\n");
        auto r = client.read_reply();
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
        if (c.status == 403) {
            EXPECT_EQ(r->body, R"({"error":"Разрешено только локальное подключение."})") << c.target;
        } else {
            if (!c.body.empty()) {
                EXPECT_EQ(r->body, c.body) << c.target;
            }
            for (auto h : kFixed) EXPECT_TRUE(r->has(h)) << c.target << " " << h;
        }
    }
}

TEST_F(Framing, EmptyLinesBeforeARequestLineAreSkipped) {
    RawClient c(port());
    c.send("\r\n" + health() + "\r\n" + health() + "\r\n\r\n\n" + health());
    for (int i = 0; i < 3; ++i) {
        auto r = c.read_reply();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200) << i;
    }
    // A line end split over two packets is still an empty line.
    c.send("\r");
    c.send("\n" + health());
    auto split = c.read_reply();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->status, 200);
    EXPECT_FALSE(c.closed_by_peer(std::chrono::milliseconds(200)));

    // A line of blanks is not empty: it is a broken request line.
    RawClient blank(port());
    blank.send(" \r\n" + health());
    auto r = blank.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// The server's peak resident memory in kB, from /proc.
long peak_resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

TEST(UnreadBodies, AreNotHeldInMemoryWhileTheyArrive) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    const long before = peak_resident_kb(server.pid());
    ASSERT_GT(before, 0);

    // Every body is one byte short while all of them are in flight: a server that stores what
    // it drops holds all of them at once.
    constexpr int kClients = 128;
    const std::string head = "POST /api/account/logout HTTP/1.1\r\nHost: " + server.host() +
                             "\r\nContent-Length: 1048576\r\n\r\n";
    const std::string most(kMebibyte - 1, 'x');
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        clients.back()->send(head + most);
    }
    for (auto& c : clients) c->send("x");
    for (auto& c : clients) {
        auto r = c->read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 204);
    }
    const long grown_mib = (peak_resident_kb(server.pid()) - before) / 1024;
    EXPECT_LT(grown_mib, 32) << kClients << " unread bodies of 1 MiB raised the peak by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace marovale::test
