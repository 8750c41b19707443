// Where one request ends and the next begins, as a careless or hostile client tests it: codings
// that leave a body without an end, declared lengths past every limit, bodies that no handler
// reads, absolute targets and empty lines between requests.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
        // Past what the server drains, a route that never reads its body cannot have it whole.
        {"/api/account/logout", "1048577", 413},
    };
    for (const auto& c : cases) {
        const std::string what = c.target + " " + c.length;
        RawClient client(port());
        client.send("POST " + c.target + " HTTP/1.1\r\n" + host() +
                    "Content-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n");
        auto r = client.read_reply();
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, c.status) << what;
        EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded") << what;
        EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << what;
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

// A request is acted on only once it has come whole. One whose body is malformed, runs past
// what the server takes or is given up by its client is refused and changes nothing, on routes
// whose handlers never look at the body as on one that reads it.
TEST_F(Framing, ABodyThatNeverComesWholeIsRefusedAndNothingIsDone) {
    const std::string owner = register_account(port(), "framing-owner");
    ASSERT_EQ(setup_server(port(), owner, "Framing").status, 201);
    auto made = json_call(port(), "POST", "/api/roles", R"({"name":"kept","color":"#112233"})", owner);
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string role = made.body.substr(6, made.body.find(',') - 6);
    ASSERT_EQ(json_call(port(), "PUT", "/api/voice/channels/kept", R"({"name":"Kept"})", owner).status, 204);
    // The roles and the owner's rights as the directory shows them; the directory also needs
    // the owner still signed in.
    auto roles = [&] {
        auto r = request(port(), {.target = "/api/members", .headers = {{"Cookie", owner}}});
        return std::to_string(r.status) + " " + r.body.substr(std::min(r.body.find("\"roles\":[{"), r.body.size()));
    };
    auto voice_channels = [&] {
        auto r = request(port(), {.target = "/api/voice", .headers = {{"Cookie", owner}}});
        return std::to_string(r.status) + " " + r.body.substr(0, r.body.find(",\"participants\":"));
    };
    const std::string roles_before = roles(), channels_before = voice_channels();
    ASSERT_NE(roles_before.find("\"name\":\"kept\""), std::string::npos) << roles_before;
    ASSERT_NE(channels_before.find("\"Kept\""), std::string::npos) << channels_before;

    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string cookie = "Cookie: " + owner + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Route {
        std::string what;
        std::string head;
    };
    const Route routes[] = {
        {"role delete", "DELETE /api/roles/" + role + " HTTP/1.1\r\n" + host() + cookie},
        {"logout", "POST /api/account/logout HTTP/1.1\r\n" + host() + cookie},
        {"voice channel delete", "DELETE /api/voice/channels/kept HTTP/1.1\r\n" + host() + cookie + json},
        {"role save, which reads its body", "POST /api/roles HTTP/1.1\r\n" + host() + cookie + json},
    };
    const std::string broken = "Failed to buffer the request body: bad chunk";
    const std::string cut_off = "Failed to buffer the request body: partial message";
    const std::string too_long = "Failed to buffer the request body: length limit exceeded";
    struct Body {
        std::string what;
        std::string framing;
        std::string bytes;
        bool given_up;  // the client stops sending after the bytes
        int status;
        std::string text;
    };
    const Body bodies[] = {
        {"chunk size not hex", chunked, "zz\r\nabc\r\n0\r\n\r\n", false, 400, broken},
        {"chunk size of 21 hex digits", chunked, std::string(21, 'f') + "\r\nabc\r\n0\r\n\r\n", false, 400, broken},
        {"chunk past a mebibyte", chunked, "100001\r\nabc", false, 413, too_long},
        {"length past a mebibyte", "Content-Length: 1048577\r\n", "", false, 413, too_long},
        {"length cut off", "Content-Length: 10\r\n", "abc", true, 400, cut_off},
        {"chunk cut off", chunked, "a\r\nabc", true, 400, cut_off},
        {"no last chunk", chunked, "3\r\nabc\r\n", true, 400, cut_off},
    };
    for (const auto& route : routes) {
        for (const auto& body : bodies) {
            const std::string what = route.what + ", " + body.what;
            RawClient c(port());
            c.send(route.head + body.framing + "\r\n" + body.bytes);
            if (body.given_up) c.finish_sending();
            auto r = c.read_reply();
            ASSERT_TRUE(r) << what;
            EXPECT_EQ(r->status, body.status) << what << ": " << r->body;
            EXPECT_EQ(r->body, body.text) << what;
            EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << what;
            for (auto h : kFixed) EXPECT_TRUE(r->has(h)) << what << " " << h;
            EXPECT_EQ(r->header("connection"), "close") << what;
            EXPECT_TRUE(c.closed_by_peer()) << what;
            EXPECT_EQ(roles(), roles_before) << what;
            EXPECT_EQ(voice_channels(), channels_before) << what;
        }
    }
    // The same requests whole still act.
    auto whole = [&](const std::string& head) {
        RawClient c(port());
        c.send(head + chunked + "\r\n3\r\nabc\r\n0\r\n\r\n");
        auto r = c.read_reply();
        return r ? r->status : 0;
    };
    EXPECT_EQ(whole(routes[0].head), 204);
    EXPECT_EQ(roles().find("\"name\":\"kept\""), std::string::npos);
    EXPECT_EQ(whole(routes[2].head), 204);
    EXPECT_EQ(voice_channels().find("\"Kept\""), std::string::npos);
    EXPECT_EQ(whole(routes[1].head), 204);
    EXPECT_EQ(roles().substr(0, 4), "401 ");
}

// The guard judges the head alone, as the session check does: a refused request is answered
// at once, its body neither invited nor waited for, and the connection ends with the answer.
TEST_F(Framing, TheGuardRefusesFromTheHeadWithoutWaitingForTheBody) {
    const std::string refused = R"({"error":"Разрешено только локальное подключение."})";
    struct Case {
        std::string what;
        std::string request;
    };
    const std::string origin = "Origin: http://evil.example\r\n";
    const Case cases[] = {
        {"foreign Origin, length", "POST /api/messages HTTP/1.1\r\n" + host() + origin +
                                       "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"},
        {"foreign Origin, continue expected",
         "POST /api/account/login HTTP/1.1\r\n" + host() + origin +
             "Expect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"},
        {"foreign Host, chunked", "POST /api/account/logout HTTP/1.1\r\nHost: evil.example\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n10\r\nab"},
        {"foreign target, length", "DELETE http://evil.example/api/roles/1 HTTP/1.1\r\n" + host() +
                                       "Content-Length: 1048577\r\n\r\n"},
        // A whole body is not read either: what follows it is never taken for a request.
        {"foreign Origin, whole body", "POST /api/account/logout HTTP/1.1\r\n" + host() + origin +
                                           "Content-Length: 3\r\n\r\nabc" + health()},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        client.send(c.request);
        // The body would take a minute to time out; the head alone answers at once.
        auto r = client.read_reply(false, std::chrono::seconds(5));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
        EXPECT_EQ(r->body, refused) << c.what;
        for (auto h : kFixed) EXPECT_FALSE(r->has(h)) << c.what << " " << h;
        EXPECT_EQ(r->header("connection"), "close") << c.what;
        EXPECT_FALSE(client.read_reply(false, std::chrono::milliseconds(300))) << c.what << ": answered on";
        EXPECT_TRUE(client.closed_by_peer()) << c.what;
    }
    // Without a body nothing is left unread and the connection goes on.
    RawClient client(port());
    client.send("GET /api/health HTTP/1.1\r\n" + host() + origin + "\r\n" + health());
    auto first = client.read_reply(), second = client.read_reply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 403);
    EXPECT_EQ(second->status, 200);
}

// RFC 9110 section 2.5: a later minor version of HTTP/1 is served as the highest this server
// speaks. Other versions stay refused.
TEST_F(Framing, ALaterHttp1MinorVersionIsServedAs11) {
    for (std::string version : {"1.2", "1.9"}) {
        RawClient c(port());
        c.send("GET /api/health HTTP/" + version + "\r\n" + host() + "\r\n" + "POST /api/account/logout HTTP/" +
               version + "\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + health());
        auto a = c.read_reply(), b = c.read_reply(), d = c.read_reply();
        ASSERT_TRUE(a && b && d) << version;
        EXPECT_TRUE(a->head.starts_with("HTTP/1.1 200 ")) << version << ": " << a->head;
        EXPECT_EQ(a->body, R"({"app":"marovale","status":"ok"})") << version;
        EXPECT_TRUE(b->head.starts_with("HTTP/1.1 204 ")) << version << ": " << b->head;
        EXPECT_EQ(d->status, 200) << version;
        EXPECT_FALSE(c.closed_by_peer(std::chrono::milliseconds(200))) << version;

        RawClient invited(port());
        invited.send("POST /api/account/login HTTP/" + version + "\r\n" + host() +
                     "Expect: 100-continue\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
        auto interim = invited.read_reply();
        ASSERT_TRUE(interim) << version;
        EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n") << version;
    }
    for (std::string version : {"2.0", "1.10", "0.9", "1.x", "1.", "1"}) {
        RawClient c(port());
        c.send("GET /api/health HTTP/" + version + "\r\n" + host() + "\r\n");
        auto r = c.read_reply();
        ASSERT_TRUE(r) << version;
        EXPECT_EQ(r->status, 400) << version;
        EXPECT_TRUE(c.closed_by_peer()) << version;
    }
    RawClient lower(port());
    lower.send("GET /api/health http/1.2\r\n" + host() + "\r\n");
    auto r = lower.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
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

// The version of a request line is judged only once the line is whole, however its bytes are
// split over the reads: after the version, after its CR, or wherever a pipelined stream cuts.
TEST_F(Framing, ALaterMinorVersionIsServedHoweverTheLineIsSplit) {
    for (std::string version : {"1.2", "1.9", "1.1"}) {
        for (std::string cut : {"", "\r"}) {
            const std::string what = version + (cut.empty() ? " split after the version" : " split after the CR");
            RawClient c(port());
            c.send("GET /api/health HTTP/" + version + cut);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.send((cut.empty() ? "\r\n" : "\n") + host() + "\r\n");
            auto r = c.read_reply();
            ASSERT_TRUE(r) << what;
            EXPECT_TRUE(r->head.starts_with("HTTP/1.1 200 ")) << what << ": " << r->head;
            EXPECT_EQ(r->body, R"({"app":"marovale","status":"ok"})") << what;
        }
    }

    // One write of 2000 requests, laid out so that every read of 8 KiB the server makes ends
    // right after a request line's version, or after its CR: a header of the request before
    // pads the stream up to each such cut.
    const std::string line = "GET /api/health HTTP/1.2";
    const std::string plain = line + "\r\n" + host() + "\r\n";
    auto padded = [&](std::size_t n) { return line + "\r\n" + host() + "X-Pad: " + std::string(n, 'p') + "\r\n\r\n"; };
    const std::size_t padded_least = padded(0).size();
    constexpr int kRequests = 2000;
    constexpr std::size_t kRead = 8192;
    std::string stream;
    int count = 0;
    for (std::size_t k = 1; count < kRequests; ++k) {
        const std::size_t next_line_at = k * kRead - line.size() - k % 2;
        while (count + 1 < kRequests && stream.size() + plain.size() + padded_least <= next_line_at) {
            stream += plain;
            ++count;
        }
        stream += count + 1 < kRequests ? padded(next_line_at - stream.size() - padded_least) : plain;
        ++count;
    }
    RawClient c(port());
    c.send(stream);
    int answered = 0;
    for (; answered < kRequests; ++answered) {
        auto r = c.read_reply(false, std::chrono::seconds(5));
        if (!r || r->status != 200) break;
    }
    EXPECT_EQ(answered, kRequests);
}

// Only the whole preface, or bytes that differ from it, decide: a first read of a few of its
// bytes may begin an HTTP/1 request as well.
TEST_F(Framing, AFirstReadOfPartOfTheHttp2PrefaceIsServedAsARequest) {
    struct Case {
        std::string first, rest;
        int status;  // 0: closed without an answer
    };
    const Case cases[] = {
        {"P", "OST /api/account/logout HTTP/1.1\r\n" + host() + "\r\n", 204},
        {"PR", "OPFIND /api/health HTTP/1.1\r\n" + host() + "\r\n", 405},
        {"PRI * HTTP/2", ".0\r\n\r\nSM\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        RawClient client(port());
        client.send(c.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.send(c.rest);
        auto r = client.read_reply(false, std::chrono::seconds(2));
        if (c.status == 0) {
            EXPECT_FALSE(r) << c.first << ": answered";
            EXPECT_TRUE(client.closed_by_peer()) << c.first;
            continue;
        }
        ASSERT_TRUE(r) << c.first;
        EXPECT_EQ(r->status, c.status) << c.first;
        EXPECT_FALSE(client.closed_by_peer(std::chrono::milliseconds(200))) << c.first;
    }
}

// A chunk line that ends in a bare LF, or whose quoted extension stays open, can never end:
// it is refused at once, on a route that reads its body as on one that reads none.
TEST_F(Framing, ChunkLinesThatCanNeverEndAreRefusedAtOnce) {
    struct Route {
        std::string head;
        std::string body;  // a chunk's data
        int whole;         // the answer once the body is whole
    };
    const Route routes[] = {
        {"POST /api/account/login HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n", "{}", 422},
        {"POST /api/account/logout HTTP/1.1\r\n" + host(), "ab", 204},
    };
    const std::string bare = "Failed to buffer the request body: bad line ending";
    const std::string open = "Failed to buffer the request body: bad chunk extension";
    struct Body {
        std::string what;
        std::string before, after;  // around the chunk's data
        std::string text;           // empty: served
    };
    const Body bodies[] = {
        {"bare LF chunk lines", "2\n", "\n0\n\n", bare},
        {"bare LF after the last chunk", "2\r\n", "\r\n0\n\n", bare},
        {"bare LF in a trailer", "2\r\n", "\r\n0\r\nX: y\n\r\n", bare},
        {"open quote", "2;e=\"open\r\n", "\r\n0\r\n\r\n", open},
        {"open quote after an escaped one", "2;e=\"a\\\"\r\n", "\r\n0\r\n\r\n", open},
        {"open quote on the last chunk", "2\r\n", "\r\n0;e=\"open\r\n\r\n", open},
        {"closed quotes", "2;e=\"a\\\"b\";f=\"\"\r\n", "\r\n0;g=\"c\"\r\n\r\n", ""},
    };
    for (const auto& route : routes) {
        for (const auto& b : bodies) {
            const std::string what = route.head.substr(0, route.head.find(" HTTP")) + ", " + b.what;
            RawClient c(port());
            c.send(route.head + "Transfer-Encoding: chunked\r\n\r\n" + b.before + route.body + b.after);
            auto r = c.read_reply(false, std::chrono::seconds(2));
            ASSERT_TRUE(r) << what;
            if (b.text.empty()) {
                EXPECT_EQ(r->status, route.whole) << what << ": " << r->body;
                continue;
            }
            EXPECT_EQ(r->status, 400) << what;
            EXPECT_EQ(r->body, b.text) << what;
            EXPECT_EQ(r->header("connection"), "close") << what;
            EXPECT_TRUE(c.closed_by_peer()) << what;
        }
    }
}

// A client that waits to be invited is, wherever the body will be read: on a route that drains
// its body as on one that reads it. One past what is drained is answered at once instead.
TEST_F(Framing, ContinueIsSentOnRoutesThatDrainTheirBody) {
    struct Case {
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"POST /api/account/logout HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n", 204},
        {"POST /api/account/logout HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n", 204},
        {"GET /api/health HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n", 200},
        {"POST /api/nothing HTTP/1.1\r\n" + host() + "Content-Length: 3\r\n", 404},
    };
    for (const auto& c : cases) {
        const std::string what = c.head.substr(0, c.head.find("\r\n"));
        const bool chunked = c.head.find("chunked") != std::string::npos;
        RawClient client(port());
        client.send(c.head + "Expect: 100-continue\r\n\r\n");
        auto interim = client.read_reply(false, std::chrono::milliseconds(500));
        ASSERT_TRUE(interim) << what << ": not invited";
        EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n") << what;
        client.send((chunked ? "3\r\nabc\r\n0\r\n\r\n" : "abc") + health());
        auto r = client.read_reply(), next = client.read_reply();
        ASSERT_TRUE(r && next) << what;
        EXPECT_EQ(r->status, c.status) << what;
        EXPECT_EQ(next->status, 200) << what;
    }
    RawClient past(port());
    past.send("POST /api/account/logout HTTP/1.1\r\n" + host() + "Expect: 100-continue\r\nContent-Length: 1048577\r\n\r\n");
    auto r = past.read_reply(false, std::chrono::milliseconds(500));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(past.closed_by_peer());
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

// Chunk extensions and trailers are bounded apart from the body: a route that reads a small
// body holds no more of them than one that drains its body, and one past the bound is refused
// without being held. The server must survive every case and stay small.
TEST(ChunkLinesAndTrailers, PastTheirBoundAreRefusedAndNotHeldOnEveryRoute) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    const std::string credentials = R"({"name":"trailing","password":"password123"})";
    register_account(server.port(), "trailing");
    const long before = peak_resident_kb(server.pid());
    ASSERT_GT(before, 0);

    const std::string host = "Host: " + server.host() + "\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", credentials.size());
    struct Route {
        std::string head;
        std::string chunk;  // a chunk line's size and the chunk's data
        int whole;          // the answer to a body within the bounds
    };
    const Route routes[] = {
        {"POST /api/account/login HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n", size, 200},
        {"POST /api/account/logout HTTP/1.1\r\n" + host, size, 204},
    };
    std::string fields;
    while (fields.size() < 4 * kMebibyte) fields += "X: y\r\n";
    const std::string huge(32 * kMebibyte, 'x');
    struct Body {
        std::string what;
        std::string extension;  // after the chunk size
        std::string trailers;   // after the last chunk line
        bool ends;              // the body is sent to its end
        bool refused;
    };
    const Body bodies[] = {
        {"a trailer value past the bound", "", "X: " + std::string(65536, 'v') + "\r\n", true, true},
        {"a trailer name past the bound", "", std::string(65536, 'X') + ": v\r\n", true, true},
        {"trailer fields past the bound", "", fields, true, true},
        {"a chunk extension past the bound", ";e=" + huge, "", true, true},
        {"an unfinished chunk line", ";e=" + huge, "", false, true},
        {"an unfinished trailer", "", "X: " + huge, false, true},
        {"extension and trailers within the bound", ";e=" + std::string(60000, 'x'),
         "X: " + std::string(60000, 'v') + "\r\n", true, false},
    };
    for (const auto& route : routes) {
        for (const auto& b : bodies) {
            const std::string what = route.head.substr(0, route.head.find(" HTTP")) + ", " + b.what;
            std::string request = route.head + "Transfer-Encoding: chunked\r\n\r\n" + route.chunk + b.extension;
            if (b.extension.empty() || b.ends) request += "\r\n" + credentials + "\r\n0\r\n" + b.trailers;
            if (b.ends) request += "\r\n";
            RawClient c(server.port());
            c.send(request);
            auto r = c.read_reply(false, std::chrono::seconds(5));
            ASSERT_TRUE(r) << what << ": no answer";
            if (b.refused) {
                EXPECT_EQ(r->status, 400) << what;
                EXPECT_EQ(r->body, "Failed to buffer the request body: bad chunk") << what;
                EXPECT_EQ(r->header("connection"), "close") << what;
                EXPECT_TRUE(c.closed_by_peer()) << what;
            } else {
                EXPECT_EQ(r->status, route.whole) << what << ": " << r->body;
            }
            RawClient probe(server.port());
            probe.send("GET /api/health HTTP/1.1\r\n" + host + "\r\n");
            auto health = probe.read_reply(false, std::chrono::seconds(2));
            ASSERT_TRUE(health && health->status == 200) << what << ": the server stopped answering\n"
                                                         << server.stderr_text();
        }
    }
    const long grown_mib = (peak_resident_kb(server.pid()) - before) / 1024;
    EXPECT_LT(grown_mib, 16) << "extensions and trailers raised the peak by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace marovale::test
