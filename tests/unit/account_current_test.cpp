/*
 * Tests current_account and require_account the way a handler runs them: each call is a coroutine
 * driven to its end on its own io_context, while set_blocking_pool hands blocking steps to a
 * two-thread pool. The fixture opens an in-memory database with one account, id 7 named Ann, and
 * builds the state with 7447, the suffix of the cookie name the tests send; store() adds a session
 * row keyed by the SHA-256 digest of a token.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>

#include "server/account/session_store.hpp"
#include "server/db/database.hpp"
#include "server/db/db_task.hpp"

namespace marovale {
namespace {

namespace asio = boost::asio;

// Runs a coroutine to its end on a fresh I/O context.
template <class T>
T run(asio::awaitable<T> task) {
    // The optional holds the result because T need not be default-constructible; ioc.run() returns
    // once the spawned coroutine has finished.
    std::optional<T> out;
    asio::io_context ioc;
    // Capturing by reference holds because run blocks until the context has run the coroutine to
    // its end.
    auto body = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); };
    asio::co_spawn(ioc, body, asio::detached);
    ioc.run();
    return std::move(*out);
}

// The session check as a handler runs it: on an I/O context, its step on a blocking pool.
class CurrentAccountCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The pool is installed before the state is built and before any check runs.
        set_blocking_pool(&pool_);
        std::string error;
        auto conn = db::open_database(":memory:", error);
        ASSERT_TRUE(conn) << error;
        ASSERT_TRUE(conn->exec_quiet("INSERT INTO accounts(id,nickname,key,password_hash) VALUES (7,'Ann','ann','x')",
                                     error))
            << error;
        auto built = build_app_state(std::make_shared<db::Database>(std::move(conn)), 7447);
        ASSERT_TRUE(built.ok());
        state_ = std::move(built.value());
    }
    void TearDown() override {
        // Joining first means no pool thread still uses state_ when the global pool pointer is
        // cleared.
        pool_.join();
        set_blocking_pool(nullptr);
    }

    Result<std::optional<CurrentAccount>> check(std::optional<std::string> cookie) {
        http::Request req;
        // With no cookie the request has no Cookie field at all.
        if (cookie) req.message.set(http::bhttp::field::cookie, *cookie);
        return run(current_account(state_, req));
    }

    void store(const std::string& token) {
        // The guard holds the database lock while the session row is inserted.
        auto guard = state_.db->lock();
        ASSERT_TRUE(insert_session(state_.db->connection(), sha256_digest(token), 7).ok());
    }

    asio::thread_pool pool_{2};
    AppState state_;
};

const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

TEST_F(CurrentAccountCheck, LiveSessionFindsTheAccountAndStampsPresence) {
    store(kToken);
    // Taken just before the check, so the stamp must be at least this recent.
    auto before = MonoClock::now();
    auto found = check("marovale_session_7447=" + kToken);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found.value());
    EXPECT_EQ(found.value()->id, 7);
    EXPECT_EQ(found.value()->name, "Ann");
    ASSERT_EQ(state_.presence->last_seen.count(7), 1u);
    EXPECT_GE(state_.presence->last_seen[7], before);
}

TEST_F(CurrentAccountCheck, NoSessionStampsNothing) {
    store(kToken);
    std::string other = kToken;
    // One changed character gives a different digest, which matches no stored row.
    other[0] = 'Z';
    // Three cases find no session: no cookie, an unknown token, and the stored token under the
    // name for port 7448.
    for (const std::optional<std::string>& cookie :
         {std::optional<std::string>(), std::optional<std::string>("marovale_session_7447=" + other),
          std::optional<std::string>("marovale_session_7448=" + kToken)}) {
        auto found = check(cookie);
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(found.value());
    }
    // A failed lookup leaves presence untouched, so not one account was stamped by any of the
    // three.
    EXPECT_TRUE(state_.presence->last_seen.empty());

    // require_account turns nothing into the 401.
    http::Request req;
    auto r = run(require_account(state_, req));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSignInRequired);
}

}  // namespace
}  // namespace marovale
