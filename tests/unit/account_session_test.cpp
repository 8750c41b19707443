/*
 * Tests the session store against an in-memory database, with two accounts inserted before each
 * test. A session is found by the SHA-256 digest of its token, joined to its account's id and
 * nickname, and lives seven days. Expiry is judged by the database's unixepoch() clock. Expired
 * rows stay until the next insert_session purges them. delete_session removes one row and clears
 * that account's entry from the voice state. A last test checks that build_app_state gives a
 * numbered cookie name, a fresh timing hash and a pool of two login permits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/account/session_store.hpp"
#include "server/db/database.hpp"

namespace marovale {
namespace {

class SessionSteps : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        conn_ = db::open_database(":memory:", error);
        ASSERT_TRUE(conn_) << error;
        alice_ = add_account("Alice", "alice");
        bob_ = add_account("Bob", "bob");
    }

    std::int64_t add_account(const std::string& nickname, const std::string& key) {
        // The password hash 'x' never needs to verify here; the accounts only have to exist. One
        // step of RETURNING id yields the new id in column 0.
        auto stmt = conn_->prepare("INSERT INTO accounts(nickname,key,password_hash) VALUES (?1,?2,'x') RETURNING id");
        EXPECT_TRUE(stmt.ok());
        stmt->bind(1, nickname).bind(2, key);
        EXPECT_TRUE(stmt->step().value());
        return stmt->column_int64(0);
    }

    void exec(const std::string& sql) {
        std::string error;
        ASSERT_TRUE(conn_->exec_quiet(sql, error)) << error;
    }

    std::int64_t sessions() {
        auto stmt = conn_->prepare("SELECT COUNT(*) FROM sessions");
        EXPECT_TRUE(stmt->step().value());
        return stmt->column_int64(0);
    }

    // Errors become a test failure and then no account, so callers see only found or not found.
    std::optional<CurrentAccount> lookup(const TokenDigest& d) {
        auto r = lookup_session(*conn_, d);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.value() : std::nullopt;
    }

    std::unique_ptr<db::Connection> conn_;
    std::int64_t alice_ = 0, bob_ = 0;
};

TEST_F(SessionSteps, InsertThenLookupFindsTheAccountForSevenDays) {
    auto d = sha256_digest("token-one");
    ASSERT_TRUE(insert_session(*conn_, d, alice_).ok());
    auto found = lookup(d);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, alice_);
    EXPECT_EQ(found->name, "Alice");
    EXPECT_FALSE(lookup(sha256_digest("token-two")));

    auto stmt = conn_->prepare("SELECT expires_at-unixepoch() FROM sessions");
    ASSERT_TRUE(stmt->step().value());
    // 604800 seconds is seven days. The 2-second tolerance covers the time between insert and
    // query.
    EXPECT_NEAR(static_cast<double>(stmt->column_int64(0)), 604800.0, 2.0);
}

TEST_F(SessionSteps, ExpiryIsByTheDatabaseClockAndPurgedAtTheNextSignIn) {
    auto now_dead = sha256_digest("now");
    auto old = sha256_digest("old");
    auto live = sha256_digest("live");
    ASSERT_TRUE(insert_session(*conn_, now_dead, alice_).ok());
    ASSERT_TRUE(insert_session(*conn_, old, bob_).ok());
    ASSERT_TRUE(insert_session(*conn_, live, bob_).ok());
    // Alice's session expires in the current second. The next statement puts "old" 100 seconds in
    // the past, matching its digest as a hex blob literal built nibble by nibble.
    exec("UPDATE sessions SET expires_at=unixepoch() WHERE account_id=" + std::to_string(alice_));
    exec("UPDATE sessions SET expires_at=unixepoch()-100 WHERE token_hash=x'" + [&] {
        std::string hex;
        for (auto b : old) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        return hex;
    }() + "'");
    // A session whose expiry is the current second is already dead.
    EXPECT_FALSE(lookup(now_dead));
    // Lookups hide expired rows without deleting them; the count below is still 3.
    EXPECT_FALSE(lookup(old));
    EXPECT_TRUE(lookup(live));
    EXPECT_EQ(sessions(), 3);

    // Inserting any new session purges every expired row, for every account, not only the one
    // signing in.
    ASSERT_TRUE(insert_session(*conn_, sha256_digest("new"), alice_).ok());
    // now_dead and old are gone, leaving live and the new row.
    EXPECT_EQ(sessions(), 2);  // live and new
    EXPECT_TRUE(lookup(live));
}

TEST_F(SessionSteps, DeleteRemovesOneSessionAndTheAccountsVoiceEntry) {
    VoiceState voice;
    // The voice state is keyed by account id; these entries only need to exist to be removed or
    // kept.
    voice.entries[alice_] = VoiceEntry{"Alice", "lobby", alice_, 1, {}};
    voice.entries[bob_] = VoiceEntry{"Bob", "lobby", bob_, 2, {}};
    auto first = sha256_digest("first");
    auto second = sha256_digest("second");
    ASSERT_TRUE(insert_session(*conn_, first, alice_).ok());
    ASSERT_TRUE(insert_session(*conn_, second, alice_).ok());

    // Removing one of Alice's two sessions still drops her voice entry.
    ASSERT_TRUE(delete_session(*conn_, voice, first).ok());
    EXPECT_FALSE(lookup(first));
    EXPECT_TRUE(lookup(second));  // the other browser stays signed in
    EXPECT_EQ(voice.entries.count(alice_), 0u);
    EXPECT_EQ(voice.entries.count(bob_), 1u);

    // Unknown or repeated: nothing happens, no error, nobody leaves voice.
    voice.entries[alice_] = VoiceEntry{"Alice", "lobby", alice_, 3, {}};
    // The digest was already deleted, so no row matches and Alice's re-added entry stays.
    ASSERT_TRUE(delete_session(*conn_, voice, first).ok());
    EXPECT_EQ(voice.entries.count(alice_), 1u);
}

TEST_F(SessionSteps, DeleteOfAnExpiredSessionStillLeavesVoice) {
    VoiceState voice;
    voice.entries[bob_] = VoiceEntry{"Bob", "lobby", bob_, 2, {}};
    auto d = sha256_digest("expired");
    ASSERT_TRUE(insert_session(*conn_, d, bob_).ok());
    exec("UPDATE sessions SET expires_at=unixepoch()-5");
    // Deletion works on the row even after expiry, and the voice entry still goes.
    ASSERT_TRUE(delete_session(*conn_, voice, d).ok());
    EXPECT_EQ(sessions(), 0);
    EXPECT_TRUE(voice.entries.empty());
}

TEST(AccountAppState, CookieNameAndAFreshTimingHash) {
    // The number is appended to the cookie name as given, zero included.
    auto a = build_app_state(nullptr, 7447);
    auto b = build_app_state(nullptr, 0);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*a->cookie_name, "marovale_session_7447");
    EXPECT_EQ(*b->cookie_name, "marovale_session_0");
    EXPECT_TRUE(a->timing_hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    // Each call hashes with a new salt, so two app states never share a timing hash. Its prefix
    // carries hash_password's fixed parameters.
    EXPECT_NE(*a->timing_hash, *b->timing_hash);
    // Two permits, and a third acquire fails.
    EXPECT_TRUE(a->login_permits->try_acquire() && a->login_permits->try_acquire());
    EXPECT_FALSE(a->login_permits->try_acquire());
}

}  // namespace
}  // namespace marovale
