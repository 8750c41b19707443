// The connection loop in-process, with a test-only route table: body limits, 100-continue,
// stalled clients and shutdown with requests in flight.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/db/db_task.hpp"
#include "server/http/server.hpp"
#include "tests/support/server_process.hpp"

namespace marovale::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::RawClient;

// Joins body state, body text and path parameter with colons, so a test sees how the server read
// the body: 16 bytes of 'a' at /echo give "complete:aaaaaaaaaaaaaaaa:" with an empty parameter.
asio::awaitable<Response> echo(const AppState&, Request& req) {
    std::string state = req.body_state == BodyState::complete     ? "complete"
                        : req.body_state == BodyState::over_limit ? "over_limit"
                                                                  : "failed";
    co_return json_response(200, state + ":" + std::string(req.message.body()) + ":" + std::string(req.param));
}

// What the handlers tell the test thread: that a request has reached its handler, and when the
// held one may answer. Each test of the fixture has its own.
struct Signals {
    // Each promise may be set only once (a second set_value throws std::future_error), so each
    // test reaches slow and big at most once.
    std::promise<void> slow_entered;
    std::promise<void> big_entered;
    std::atomic<bool> slow_released{false};
};
// Handlers are free functions with no context, so they reach the running fixture through this
// pointer; while it is null they signal nothing and slow answers at once.
Signals* g_signals = nullptr;

// Holds its answer until the test releases it, so the request is surely in progress meanwhile.
asio::awaitable<Response> slow(const AppState&, Request&) {
    if (g_signals) g_signals->slow_entered.set_value();
    asio::steady_timer t(co_await asio::this_coro::executor);
    // Polls on a 5 ms timer instead of blocking, so the io_context threads stay free for other
    // connections while this request is held; the loop also ends if the fixture clears the
    // pointer.
    while (g_signals && !g_signals->slow_released) {
        t.expires_after(5ms);
        co_await t.async_wait(asio::use_awaitable);
    }
    co_return json_response(200, "slow");
}

asio::awaitable<Response> probe(const AppState&, Request& req) {
    // A body that was dropped shows as nothing after the colon, while the Cookie header (or
    // "none") still shows.
    co_return json_response(200, std::string(req.header(bhttp::field::cookie).value_or("none")) + ":" +
                                     std::string(req.message.body()));
}

asio::awaitable<Response> big(const AppState&, Request&) {
    if (g_signals) g_signals->big_entered.set_value();
    // 64 << 20 is 64 MiB, far more than a client that never reads can absorb, so the write stays
    // pending.
    co_return json_response(200, std::string(64 << 20, 'x'));
}

// More than a socket takes at once, so the answer leaves in pieces; counted, so that a piece
// sent twice, left out or out of place shows.
const std::string& large_text() {
    static const std::string text = [] {
        std::string t;
        // Appends "0 1 2 ..." until the text reaches at least 4 MiB; every number differs, so a
        // repeated or missing piece changes the text. The static builds it once for handler and
        // test alike.
        for (int i = 0; t.size() < (4u << 20); ++i) t += std::to_string(i) + ' ';
        return t;
    }();
    return text;
}

asio::awaitable<Response> large(const AppState&, Request&) {
    co_return json_response(200, large_text());
}

// echo shows how the body came, so it counts as reading it.
const Route kTestRoutes[] = {
    {"/echo", bhttp::verb::post, echo, 16, nullptr, true},
    {"/items/{id}", bhttp::verb::put, echo, 16, nullptr, true},
    {"/items/{id}", bhttp::verb::delete_, echo, 16, nullptr, true},
    {"/slow", bhttp::verb::get, slow, std::nullopt},
    {"/big", bhttp::verb::get, big, std::nullopt},
    {"/large", bhttp::verb::get, large, std::nullopt},
    {"/probe", bhttp::verb::post, probe, std::nullopt},
};

// The blocking pool for one test; the global points at nothing once the pool is gone.
struct PoolInUse {
    // Registers the pool as the global blocking pool; the destructor clears it again.
    explicit PoolInUse(asio::thread_pool& pool) { set_blocking_pool(&pool); }
    ~PoolInUse() { set_blocking_pool(nullptr); }
    PoolInUse(const PoolInUse&) = delete;
    PoolInUse& operator=(const PoolInUse&) = delete;
};

class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        g_signals = &signals_;
        // Port 0 lets the system choose a free loopback port, read back before the server takes
        // the acceptor.
        asio::ip::tcp::acceptor acceptor(ioc_, {asio::ip::address_v4::loopback(), 0});
        port_ = acceptor.local_endpoint().port();
        std::string p = std::to_string(port_);
        // The allowed hosts match the Host header that head() writes.
        server_ = std::make_unique<Server>(ioc_, std::move(acceptor), AllowedHosts{"127.0.0.1:" + p, "localhost:" + p},
                                           kTestRoutes, AppState{});
        // Read from stall_limit_ here, which a derived fixture's constructor has already changed,
        // since gtest constructs the fixture before calling SetUp.
        server_->set_stall_limit(stall_limit_);
        // The callback fulfils ended_ once the server has ended; TearDown and ended_within wait on
        // it.
        server_->start([this](std::string) { ended_.set_value(); });
        // Two threads, so one held handler cannot stop the others from being served.
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    void TearDown() override {
        // Released before shutdown, so the slow handler's loop can finish and shutdown is not kept
        // waiting on it.
        signals_.slow_released = true;
        server_->shutdown();
        // Bounded, so a server that never ends still lets the test finish.
        ended_future_.wait_for(10s);
        ioc_.stop();
        for (auto& t : threads_) t.join();
        // Cleared only after the threads are joined, so no handler reads the pointer once the
        // fixture's Signals is gone.
        g_signals = nullptr;
    }
    std::string head(const std::string& line, const std::string& extra = "") {
        // Writes the request line and Host header; extra must supply the remaining headers and the
        // blank line that ends the head.
        return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra;
    }
    bool ended_within(std::chrono::milliseconds limit) {
        return ended_future_.wait_for(limit) == std::future_status::ready;
    }

    std::chrono::milliseconds stall_limit_ = 300ms;
    Signals signals_;
    asio::io_context ioc_;
    asio::thread_pool pool_{2};
    // Declared after pool_, so it is destroyed first and the global is cleared before the pool
    // goes away.
    PoolInUse pool_in_use_{pool_};
    std::unique_ptr<Server> server_;
    std::uint16_t port_ = 0;
    std::promise<void> ended_;
    // Shared, because both TearDown and ended_within wait on it and get_future may be called only
    // once; ended_ is declared above, so it exists when this initialiser runs.
    std::shared_future<void> ended_future_ = ended_.get_future().share();
    std::vector<std::thread> threads_;
};

// Time enough to take a large answer in on a busy machine; the stall tests want the short limit.
class InProcessPatient : public InProcess {
protected:
    // Runs before SetUp, which hands the 20 s limit to the server.
    InProcessPatient() { stall_limit_ = 20s; }
};

TEST_F(InProcess, BodyOfExactlyTheLimitIsReadAndOneMoreIsOverIt) {
    RawClient c(port_);
    // /echo allows 16 bytes, so exactly the limit is read whole.
    c.send(head("POST /echo", "Content-Length: 16\r\n\r\n") + std::string(16, 'a'));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "complete:" + std::string(16, 'a') + ":");

    RawClient over(port_);
    over.send(head("POST /echo", "Content-Length: 17\r\n\r\n") + std::string(17, 'a'));
    r = over.read_reply();
    ASSERT_TRUE(r);
    // The handler still runs, but with an empty body and the over_limit state.
    EXPECT_EQ(r->body, "over_limit::");
    // The unread body would put the connection out of step: it closes.
    EXPECT_TRUE(over.closed_by_peer());
}

TEST_F(InProcess, ChunkedBodyOverTheLimitIsCaughtWhileReading) {
    RawClient c(port_);
    // Two 10-byte chunks make 20 bytes against the limit of 16; only the state prefix is checked,
    // the rest of the answer is not.
    c.send(head("POST /echo", "Transfer-Encoding: chunked\r\n\r\n") + "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.substr(0, 11), "over_limit:");
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(InProcess, ExpectContinueGets100BeforeTheBodyUnlessTheBodyIsTooLarge) {
    RawClient c(port_);
    c.send(head("POST /echo", "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = c.read_reply();
    ASSERT_TRUE(interim);
    // The interim 100 comes before any body has been sent.
    EXPECT_EQ(interim->status, 100);
    c.send("hello");
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "complete:hello:");

    RawClient big(port_);
    // With 5000 declared against 16 allowed, no 100 is sent and the handler answers over_limit
    // right away.
    big.send(head("POST /echo", "Content-Length: 5000\r\nExpect: 100-continue\r\n\r\n"));
    r = big.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "over_limit::");
}

TEST_F(InProcess, PathParameterIsTheRawSegment) {
    RawClient c(port_);
    // The encoded slash stays encoded and the query is not part of the parameter.
    c.send(head("PUT /items/a%2Fb?x=1", "Content-Length: 0\r\n\r\n"));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "complete::a%2Fb");
    RawClient d(port_);
    d.send(head("GET /items/5", "\r\n"));
    r = d.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    // GET matches the path but no method, so the answer is 405 and Allow lists the route's methods
    // in table order.
    EXPECT_EQ(r->header("allow"), "PUT,DELETE");
    RawClient e(port_);
    e.send(head("PUT /items/", "Content-Length: 0\r\n\r\n"));
    // An empty segment does not match {id}.
    EXPECT_EQ(e.read_reply()->status, 404);
}

TEST_F(InProcess, ABodyNoHandlerReadsIsDroppedButTheHeadersStay) {
    RawClient c(port_);
    // Both requests go in one send; /probe has no limit and does not read its body, so the server
    // must skip the 5000 bytes and the chunked body to stay in step for the next request.
    c.send(head("POST /probe", "Cookie: a=b\r\nContent-Length: 5000\r\n\r\n") + std::string(5000, 'x') +
           head("POST /probe", "Cookie: c=d\r\nTransfer-Encoding: chunked\r\n\r\n") + "3\r\nabc\r\n0\r\n\r\n");
    auto first = c.read_reply(), second = c.read_reply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "a=b:");
    EXPECT_EQ(second->body, "c=d:");
}

TEST_F(InProcess, AStalledHeadIsDropped) {
    RawClient c(port_);
    // The head is left unfinished; with the 300 ms stall limit the server closes well within 3 s.
    c.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1:");
    EXPECT_TRUE(c.closed_by_peer(3s));
}

TEST_F(InProcess, AStalledBodyIsDropped) {
    RawClient c(port_);
    // 3 of the 10 declared bytes are sent, then nothing more.
    c.send(head("POST /echo", "Content-Length: 10\r\n\r\n") + "abc");
    auto r = c.read_reply(false, 3s);
    // Answered as a failed receive or simply closed; either way the connection ends.
    if (r) {
        EXPECT_EQ(r->body.substr(0, 7), "failed:");
    }
    EXPECT_TRUE(c.closed_by_peer(3s));
}

// The limit is for the whole head or body, not for each read: a client that sends one byte
// well within the limit, again and again, still runs out of time.
TEST_F(InProcess, AHeadOrBodyTrickledAByteAtATimeIsDroppedAtTheLimitOfTheWhole) {
    // The second case stalls while the server skips a body no handler reads.
    const std::pair<std::string, std::string> cases[] = {
        {"head", "GET /slow HTTP/1.1\r\nX-Slow: "},
        {"body no route reads", head("POST /probe", "Content-Length: 100000\r\n\r\n")},
    };
    for (const auto& [what, start] : cases) {
        RawClient c(port_);
        c.send(start);
        const auto began = std::chrono::steady_clock::now();
        bool closed = false;
        for (int i = 0; i < 60 && !closed; ++i) {
            c.send("x");
            // A byte every 50 ms or so stays well inside the 300 ms limit for each read; 60 rounds
            // allow about 3 s, and the bound of 1500 ms below shows the limit runs over the whole
            // head or body.
            closed = c.closed_by_peer(50ms);
        }
        EXPECT_TRUE(closed) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms) << what;
    }
}

TEST_F(InProcess, ShutdownLetsARequestInProgressFinishAndDropsAReaderThatNeverReads) {
    auto slow_entered = signals_.slow_entered.get_future();
    auto big_entered = signals_.big_entered.get_future();
    RawClient working(port_);
    working.send(head("GET /slow", "\r\n"));
    RawClient stuck(port_);
    stuck.send(head("GET /big", "\r\n"));  // never reads its 64 MB answer
    // Past its handler the answer is written whatever comes; the slow one waits for the release.
    ASSERT_EQ(slow_entered.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(big_entered.wait_for(20s), std::future_status::ready);
    server_->shutdown();
    // Released after shutdown, so the slow answer has to be written during shutdown.
    signals_.slow_released = true;
    auto r = working.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "slow");
    // The stuck client never reads, so the server can end only by dropping that connection.
    EXPECT_TRUE(ended_within(5s));
}

TEST_F(InProcessPatient, AnAnswerTheSocketCannotTakeAtOnceArrivesWholeAndTheConnectionGoesOn) {
    RawClient c(port_);
    // The second request is pipelined after the first; its answer shows the connection carried on
    // after the large answer was written in pieces.
    c.send(head("GET /large", "\r\n") + head("POST /probe", "Cookie: a=b\r\nContent-Length: 2\r\n\r\n") + "ok");
    auto first = c.read_reply(), next = c.read_reply();
    ASSERT_TRUE(first && next);
    EXPECT_EQ(first->status, 200);
    // Compared with == and only the size streamed, so a failure does not print 4 MiB of text.
    EXPECT_TRUE(first->body == large_text()) << first->body.size() << " bytes";
    EXPECT_EQ(next->body, "a=b:");
}

TEST(DatabaseStep, AStepThatThrowsReleasesTheLockAndLaterStepsRun) {
    asio::thread_pool pool(2);
    PoolInUse in_use(pool);
    test::TempDir dir;
    std::string error;
    auto conn = db::open_database(dir.path + "/marovale.sqlite3", error);
    ASSERT_TRUE(conn) << error;
    auto database = std::make_shared<db::Database>(std::move(conn));
    asio::io_context ioc;
    std::vector<std::string> results;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            // Capture spans both tasks, so the one line expected below shows the throw was printed
            // once and the successful task printed nothing.
            testing::internal::CaptureStderr();
            auto failed = co_await run_db_task(database, [](db::Connection&) -> Result<int> {
                throw std::runtime_error("boom");
            });
            results.push_back(failed ? "ok" : std::string(failed.error().message));
            // Runs on the same database after the throw; getting 42 shows the lock was released.
            auto next = co_await run_db_task(database, [](db::Connection& c) -> Result<int> {
                auto s = c.cached("SELECT 40+2");
                if (!s) return s.error();
                auto row = s->step();
                if (!row) return row.error();
                return static_cast<int>(s->column_int64(0));
            });
            results.push_back(next ? std::to_string(*next) : "error");
            results.push_back(testing::internal::GetCapturedStderr());
        },
        asio::detached);
    ioc.run();
    // The pool is joined after the io_context has run out of work, so no step is still running
    // when the results are checked.
    pool.join();
    ASSERT_EQ(results.size(), 3u);
    // The thrown text does not reach the caller; the caller gets this fixed storage message
    // instead.
    EXPECT_EQ(results[0], "Ошибка хранилища сообщений.");
    EXPECT_EQ(results[1], "42");
    EXPECT_EQ(results[2], "Database task: boom\n");
}

TEST(DatabaseStep, SqliteFailureIsPrintedOnceAndAnsweredAsTheStorageError) {
    asio::thread_pool pool(1);
    PoolInUse in_use(pool);
    test::TempDir dir;
    std::string error;
    auto database = std::make_shared<db::Database>(db::open_database(dir.path + "/m.sqlite3", error));
    asio::io_context ioc;
    std::string line;
    std::optional<ApiError> answer;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            testing::internal::CaptureStderr();
            auto r = co_await run_db_task(database, [](db::Connection& c) -> Result<int> {
                // Account 999 does not exist, so the insert breaks the foreign key inside SQLite.
                auto s = c.cached("INSERT INTO sessions(token_hash,account_id,expires_at) VALUES (x'00',999,0)");
                if (!s) return s.error();
                if (auto run = s->run(); !run) return run.error();
                return 0;
            });
            if (!r) answer = r.error();
            line = testing::internal::GetCapturedStderr();
        },
        asio::detached);
    ioc.run();
    pool.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kStorageError);
    // SQLite's own message is printed once, while the caller gets only kStorageError.
    EXPECT_EQ(line, "SQLite: FOREIGN KEY constraint failed\n");
}

}  // namespace
}  // namespace marovale::http
