// Start-up order, configuration, the standard streams and the stop paths of the real binary.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 1;
    }
    return out;
}

TEST(Startup, WritesBannerDatabasePathAndHintInOrder) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready()) << server.stderr_text();
    server.signal(SIGINT);
    ASSERT_EQ(server.wait(), 0);
    auto out = lines(server.stdout_text());
    ASSERT_EQ(out.size(), 3u) << server.stdout_text();
    EXPECT_EQ(out[0], "Marovale Server  |  http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(out[1], "SQLite: " + dir.path + "/data/marovale.sqlite3");
    EXPECT_EQ(out[2], "Ctrl+C — остановить сервер");
    EXPECT_EQ(server.stderr_text(), "");
    EXPECT_TRUE(fs::exists(dir.path + "/data/marovale.sqlite3"));
}

TEST(Startup, SigtermStopsGracefullyToo) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
}

TEST(Startup, RefusedPortsEndBeforeAnythingIsWrittenOrTouched) {
    for (const char* port : {"-1", "", "+", " 8080", "65536", "80a", "-0"}) {
        TempDir dir;
        ServerOptions o;
        o.env["MAROVALE_PORT"] = port;
        o.wait_for_banner = false;
        ServerProcess server(dir.path + "/data", o);
        ASSERT_EQ(server.wait(), 1) << port;
        EXPECT_EQ(server.stdout_text(), "") << port;
        EXPECT_TRUE(server.stderr_text().starts_with("Error: ")) << server.stderr_text();
        EXPECT_FALSE(fs::exists(dir.path + "/data")) << port;
    }
}

TEST(Startup, PortInUseNamesTheKindAndThePort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));

    TempDir dir;
    ServerOptions o;
    o.env["MAROVALE_PORT"] = port;
    o.wait_for_banner = false;
    ServerProcess server(dir.path + "/data", o);
    EXPECT_EQ(server.wait(), 1);
    close(fd);
    EXPECT_EQ(server.stderr_text(), "Error: AddrInUse(\"Порт " + port + ": Address already in use\")\n");
    EXPECT_FALSE(fs::exists(dir.path + "/data"));
}

TEST(Startup, DataFolderForms) {
    struct Case {
        std::optional<std::string> value;
        std::string expected_file;  // relative to the working directory
    };
    const Case cases[] = {
        {std::nullopt, "data/marovale.sqlite3"},
        {"", "marovale.sqlite3"},
        {"a/b/c", "a/b/c/marovale.sqlite3"},
        // Never read as an SQLite URI: a folder of exactly that name.
        {"file:x?mode=ro", "file:x?mode=ro/marovale.sqlite3"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ServerOptions o;
        o.env["MAROVALE_DATA_DIR"] = c.value;
        o.cwd = dir.path;
        ServerProcess server(dir.path + "/unused", o);
        ASSERT_TRUE(server.ready()) << server.stderr_text();
        server.signal(SIGINT);
        ASSERT_EQ(server.wait(), 0);
        EXPECT_TRUE(fs::exists(dir.path + "/" + c.expected_file)) << c.expected_file;
        EXPECT_NE(server.stdout_text().find("SQLite: " + dir.path + "/" + c.expected_file + "\n"), std::string::npos)
            << server.stdout_text();
    }
}

TEST(Startup, DataFolderThatCannotBeCreatedFailsWithOne) {
    // Not even root can make folders in /proc.
    TempDir dir;
    ServerOptions o;
    o.wait_for_banner = false;
    o.cwd = dir.path;
    ServerProcess server("/proc/marovale-test/data", o);
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.stdout_text(), "");
    EXPECT_TRUE(server.stderr_text().starts_with("Error: ")) << server.stderr_text();
}

TEST(Startup, DataFolderThatIsAFileFailsBeforeTheBanner) {
    TempDir dir;
    { FILE* f = fopen((dir.path + "/data").c_str(), "w"); fclose(f); }
    ServerOptions o;
    o.wait_for_banner = false;
    ServerProcess server(dir.path + "/data", o);
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.stdout_text(), "");
    EXPECT_TRUE(server.stderr_text().starts_with("Error: ")) << server.stderr_text();
}

TEST(ManagedMode, StopLinesBeginShutdownAndOthersAreIgnored) {
    struct Case {
        std::string input;
        bool stops;
    };
    const Case cases[] = {
        {"stop\n", true},        {"  stop \t\n", true}, {"stop\r\n", true},   {"\xC2\xA0stop\xE3\x80\x80\n", true},
        {"STOP\n", false},       {"stopp\n", false},    {"stop now\n", false}, {"\xff\xfe\n", true},
        {"hello\nstop\n", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ServerOptions o;
        o.managed = true;
        ServerProcess server(dir.path + "/data", o);
        ASSERT_TRUE(server.ready());
        server.write_stdin(c.input);
        auto code = server.wait(std::chrono::milliseconds(c.stops ? 10000 : 700));
        if (c.stops) {
            EXPECT_EQ(code, 0) << c.input;
        } else {
            EXPECT_FALSE(code.has_value()) << c.input;
            server.write_stdin("stop\n");
            EXPECT_EQ(server.wait(), 0);
        }
        // No Ctrl+C hint in managed mode.
        EXPECT_EQ(lines(server.stdout_text()).size(), 2u) << c.input;
    }
}

TEST(ManagedMode, EndOfInputBeginsShutdown) {
    TempDir dir;
    ServerOptions o;
    o.managed = true;
    ServerProcess server(dir.path + "/data", o);
    ASSERT_TRUE(server.ready());
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0);
}

TEST(ManagedMode, OutsideItTheEndOfInputChangesNothing) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    server.close_stdin();
    EXPECT_FALSE(server.wait(std::chrono::milliseconds(500)).has_value());
    EXPECT_EQ(request(server.port(), {.target = "/api/health"}).status, 200);
}

TEST(Shutdown, IdleKeptAliveConnectionsCloseAtOnce) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    RawClient idle(server.port());
    idle.send("GET /api/health HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n");
    ASSERT_TRUE(idle.read_reply());
    RawClient silent(server.port());  // connected, never sent a byte
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(std::chrono::seconds(5)), 0);
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_TRUE(silent.closed_by_peer());
}

// The queues of every loopback connection as the system shows them, by local and remote port:
// bytes sent and not yet acknowledged, bytes received and not yet read by the socket's owner.
struct Queues {
    unsigned long unacknowledged = 0, unread = 0;
};
std::map<std::pair<unsigned, unsigned>, Queues> loopback_queues() {
    std::map<std::pair<unsigned, unsigned>, Queues> queues;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        unsigned local = 0, remote = 0, state = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x %lx:%lx", &local, &remote, &state, &tx, &rx) == 5)
            queues[{local, remote}] = Queues{tx, rx};
    }
    return queues;
}

// The server has taken in everything the clients sent: none of it is unacknowledged on a
// client's side or unread on the server's.
bool server_has_read_all(const std::vector<const RawClient*>& clients, std::uint16_t server_port) {
    auto queues = loopback_queues();
    for (const RawClient* c : clients) {
        auto mine = queues.find({c->local_port(), server_port});
        auto theirs = queues.find({server_port, c->local_port()});
        if (mine == queues.end() || theirs == queues.end() || mine->second.unacknowledged != 0 ||
            theirs->second.unread != 0)
            return false;
    }
    return true;
}

bool server_has_read_all(const RawClient& c, std::uint16_t server_port) { return server_has_read_all({&c}, server_port); }

// A stopping server closes its listener: new connections are refused from then on.
bool refuses_connections(std::uint16_t port) {
    RawClient probe(port);
    return !probe.connected();
}

bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A connection still waiting for the rest of its request has nothing acknowledged in flight:
// the stop closes it at once rather than wait for a client that may never finish.
TEST(Shutdown, ARequestHalfSentWhenStopArrivesIsClosedUnanswered) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    RawClient c(server.port());
    c.send("GET /api/health HTTP/1.1\r\nHost: " + server.host() + "\r\n");
    ASSERT_TRUE(eventually([&] { return server_has_read_all(c, server.port()); }));
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(std::chrono::seconds(2)), 0);
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(0)));
}

// Clients a stop must not wait for: a body that no route reads, coming a byte at a time, and
// heads and bodies left half sent by the hundred.
TEST(Shutdown, RequestsStillArrivingDoNotHoldTheStop) {
    using Requests = std::vector<std::string>;
    const std::pair<std::string, std::function<Requests(const std::string&)>> cases[] = {
        {"a trickled body no route reads",
         [](const std::string& host) {
             return Requests{"POST /api/account/logout HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Length: 1000000\r\n\r\nx"};
         }},
        {"500 partial heads and 500 partial bodies",
         [](const std::string& host) {
             Requests r;
             for (int i = 0; i < 250; ++i) {
                 r.push_back("GET /api/health HTTP/1.1\r\nHost: " + host + "\r\n");
                 r.push_back("POST /api/account/login HTTP/1.1\r\nHost: " + host);
                 r.push_back("POST /api/account/login HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"name\":");
                 r.push_back("POST /api/account/logout HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Length: 100\r\n\r\nabc");
             }
             return r;
         }},
    };
    for (const auto& [what, requests] : cases) {
        TempDir dir;
        ServerProcess server(dir.path + "/data");
        ASSERT_TRUE(server.ready()) << what;
        std::vector<std::unique_ptr<RawClient>> clients;
        std::vector<const RawClient*> sent;
        for (const auto& bytes : requests(server.host())) {
            clients.push_back(std::make_unique<RawClient>(server.port()));
            clients.back()->send(bytes);
            sent.push_back(clients.back().get());
        }
        ASSERT_TRUE(eventually([&] { return server_has_read_all(sent, server.port()); })) << what;
        if (sent.size() == 1) clients.front()->send("y");  // one more byte of the trickle
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(std::chrono::seconds(2)), 0) << what;
        for (auto& c : clients) {
            EXPECT_TRUE(c->closed_by_peer()) << what;
            EXPECT_FALSE(c->read_reply(false, std::chrono::milliseconds(0))) << what << ": answered";
        }
    }
}

// The client's window is full and the server holds answer bytes it cannot send: both queues
// stay where they are.
bool answers_stuck(const RawClient& c, std::uint16_t server_port) {
    auto look = [&] {
        auto queues = loopback_queues();
        return std::pair(queues[{server_port, c.local_port()}].unacknowledged, queues[{c.local_port(), server_port}].unread);
    };
    auto before = look();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return before.first > 0 && before.second > 0 && look() == before;
}

// Far more answer bytes than the server's send buffer and the client's receive buffer hold
// together, so the server is left writing to a client that takes nothing.
struct Unread {
    std::string what;
    int count;
    // Makes what the request needs and answers it.
    std::function<std::string(std::uint16_t port)> request;
};

std::string owner_of_set_up_server(std::uint16_t port) {
    const std::string cookie = register_account(port, "owner");
    if (setup_server(port, cookie, "Stop").status != 201) throw std::runtime_error("setup refused");
    return cookie;
}

const Unread kUnread[] = {
    {"health", 20000,
     [](std::uint16_t port) { return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"; }},
    {"a full history", 3,
     [](std::uint16_t port) {
         const std::string cookie = owner_of_set_up_server(port);
         std::string text;
         for (int i = 0; i < 2000; ++i) text += "\xF0\x9F\x98\x80";  // the longest text, four bytes a character
         for (int i = 0; i < 100; ++i) {
             auto r = json_call(port, "POST", "/api/messages", R"({"channel":"general","text":")" + text + "\"}", cookie);
             if (r.status != 201) throw std::runtime_error("post refused: " + r.body);
         }
         return "GET /api/messages?channel=general HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nCookie: " + cookie + "\r\n\r\n";
     }},
    {"the main page", 40,
     [](std::uint16_t port) {
         return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " +
                owner_of_set_up_server(port) + "\r\n\r\n";
     }},
};

// An answer stuck on a client that takes nothing of it gets a short grace once the stop comes,
// then its connection closes: no client holds the stop, by signal or by the launcher's line.
TEST(Shutdown, AnAnswerTheClientDoesNotTakeDoesNotHoldTheStop) {
    const std::pair<std::string, std::function<void(ServerProcess&)>> stops[] = {
        {"SIGTERM", [](ServerProcess& s) { s.signal(SIGTERM); }},
        {"the stop line", [](ServerProcess& s) { s.write_stdin("stop\n"); }},
    };
    for (const auto& unread : kUnread) {
        for (const auto& [how, stop] : stops) {
            const std::string what = unread.what + ", " + how;
            TempDir dir;
            ServerProcess server(dir.path + "/data", {.managed = true});
            ASSERT_TRUE(server.ready()) << what;
            const std::string one = unread.request(server.port());
            std::string all;
            for (int i = 0; i < unread.count; ++i) all += one;
            RawClient c(server.port(), 2048);
            c.send(all);
            ASSERT_TRUE(eventually([&] { return answers_stuck(c, server.port()); })) << what;
            stop(server);
            // The stop is asked to end within 2 s; the wait is longer only to spare a loaded
            // machine, and still far below the minute a stuck write used to hold it.
            const auto asked = std::chrono::steady_clock::now();
            auto code = server.wait(std::chrono::seconds(5));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            EXPECT_EQ(code, 0) << what << ": " << took.count() << " ms";
            EXPECT_TRUE(c.closed_by_peer()) << what;
        }
    }
}

// Without a stop the stall limit alone judges a client: one that pauses for longer than the
// stop's grace and then reads slowly gets every answer.
TEST(Shutdown, WithoutAStopAClientThatPausesAndReadsSlowlyGetsEveryAnswer) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    const Unread& health = kUnread[0];
    const std::string one = health.request(server.port());
    std::string all;
    for (int i = 0; i < health.count; ++i) all += one;
    RawClient c(server.port(), 2048);
    c.send(all);
    ASSERT_TRUE(eventually([&] { return answers_stuck(c, server.port()); }));
    // The pause is the client's behaviour under test, not a wait for the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < health.count; ++i) {
        auto r = c.read_reply();
        ASSERT_TRUE(r) << "answer " << i;
        ASSERT_EQ(r->status, 200) << "answer " << i;
        ASSERT_EQ(r->body, R"({"app":"marovale","status":"ok"})") << "answer " << i;
        if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(c.read_reply(false, std::chrono::milliseconds(0)));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(5)), 0);
}

// Stopping never cuts a request that is past its reading: its answer is written first.
TEST(Shutdown, ARequestWhoseDatabaseStepRunsWhenStopArrivesGetsItsAnswer) {
    TempDir dir;
    ServerProcess server(dir.path + "/data");
    ASSERT_TRUE(server.ready());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path + "/data/marovale.sqlite3").c_str(), &other), SQLITE_OK);
    // The logout's delete waits on this write lock, within the server's busy time-out.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    RawClient c(server.port());
    c.send("POST /api/account/logout HTTP/1.1\r\nHost: " + server.host() + "\r\nCookie: marovale_session_" +
           std::to_string(server.port()) + "=" + std::string(43, 'A') + "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return server_has_read_all(c, server.port()); }));
    server.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return refuses_connections(server.port()); }));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace marovale::test

namespace marovale::test {
namespace {

TEST(Startup, DatabaseHeldByAnotherWriterFailsAfterTheBusyTimeoutAndChangesNothing) {
    TempDir dir;
    {
        ServerProcess first(dir.path + "/data");
        ASSERT_TRUE(first.ready());
        first.signal(SIGINT);
        ASSERT_EQ(first.wait(), 0);
    }
    std::string path = dir.path + "/data/marovale.sqlite3";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ServerOptions o;
    o.wait_for_banner = false;
    auto started = std::chrono::steady_clock::now();
    ServerProcess server(dir.path + "/data", o);
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(server.stdout_text(), "");
    EXPECT_EQ(server.stderr_text(), "Error: SqliteFailure(\"database is locked\")\n");
}

TEST(Startup, AFileThatIsNoDatabaseEndsBeforeTheBanner) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/data");
    FILE* f = fopen((dir.path + "/data/marovale.sqlite3").c_str(), "w");
    for (int i = 0; i < 100; ++i) fputs("not a database ", f);
    fclose(f);
    ServerOptions o;
    o.wait_for_banner = false;
    ServerProcess server(dir.path + "/data", o);
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.stdout_text(), "");
    EXPECT_EQ(server.stderr_text(), "Error: SqliteFailure(\"file is not a database\")\n");
}

}  // namespace
}  // namespace marovale::test
