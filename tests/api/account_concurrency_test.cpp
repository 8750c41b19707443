// Password work under load: two permits, never waited for.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/api/account_fixture.hpp"

namespace marovale::test {
namespace {

using AccountConcurrency = AccountServer;

// Runs n calls at once from n threads, each on its own connection.
std::vector<HttpReply> at_once(int n, const std::function<HttpReply(int)>& call) {
    // One slot per thread, each written only at its own index, so no lock is needed; the joins
    // below make every write visible before the vector is returned.
    std::vector<HttpReply> replies(static_cast<std::size_t>(n));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until all n have arrived, so the calls start
            // together; without this barrier early threads could finish before later ones were
            // even created.
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            replies[static_cast<std::size_t>(i)] = call(i);
        });
    for (auto& t : threads) t.join();
    return replies;
}

TEST_F(AccountConcurrency, TwoRegistrationsOfOneNameExactlyOneWins) {
    for (int round = 0; round < 4; ++round) {
        std::string name = "Twin" + std::to_string(round);
        // The second thread sends the same name with two leading blanks, so both land on one
        // trimmed name and only one insert may succeed.
        auto replies = at_once(2, [&](int i) {
            return json_call(port(), "POST", "/api/account/register",
                             credentials(i == 0 ? name : "  " + name, "password123"));
        });
        int won = 0, taken = 0;
        for (const auto& r : replies) {
            if (r.status == 200) ++won;
            // The loser must get the same 409 body that a duplicate registration gets, not some
            // other failure.
            if (r.status == 409 && r.body == R"({"error":"Этот ник уже занят."})") ++taken;
        }
        EXPECT_EQ(won, 1) << name;
        EXPECT_EQ(taken, 1) << name;
    }
    // Four rounds with one winner each leave exactly four accounts.
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM accounts"), "4");
}

TEST_F(AccountConcurrency, ThirdPasswordJobIsRefusedAtOnce) {
    register_account(port(), "Grace", "password123");
    int busy = 0, served = 0;
    // Rounds repeat, at most five, until a 429 is seen, because timing may let all 16 logins fit
    // within the permits.
    for (int round = 0; round < 5 && busy == 0; ++round) {
        auto replies = at_once(16, [&](int i) {
            // Known and unknown names draw on the same permits.
            return json_call(port(), "POST", "/api/account/login",
                             credentials(i % 2 ? "Grace" : "Nobody" + std::to_string(i), "password123"));
        });
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const auto& r = replies[i];
            if (r.status == 429) {
                ++busy;
                EXPECT_EQ(r.body, R"({"error":"Повторите попытку через несколько секунд."})");
                EXPECT_FALSE(r.has("set-cookie"));
                continue;
            }
            ++served;
            // Served logins answer by parity: odd threads use the real account and get 200, even
            // ones an unknown name and get 401.
            EXPECT_EQ(r.status, i % 2 ? 200 : 401) << r.body;
        }
    }
    EXPECT_GT(busy, 0);
    EXPECT_GT(served, 0);
    // The permits come back: lone logins afterwards are served.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(json_call(port(), "POST", "/api/account/login", credentials("grace", "password123")).status, 200);
}

}  // namespace
}  // namespace marovale::test
