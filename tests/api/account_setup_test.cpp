// The first-run setup: one profile, the first valid signed-in request wins ownership.

#include <atomic>
#include <thread>
#include <vector>

#include "tests/api/account_fixture.hpp"

namespace marovale::test {
namespace {

constexpr const char* kBadTitle = R"({"error":"Введите название длиной от 1 до 48 символов."})";
constexpr const char* kBadIcon = R"({"error":"Не удалось сохранить иконку. Выберите другое изображение."})";

// Used with a two-byte letter, so lengths such as 48 and 49 test a limit counted in characters,
// not bytes.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

using AccountSetup = AccountServer;

// Without a cookie every body (malformed, valid, or 100001 bytes) gets the same 401, so the
// session is checked first; with a cookie the oversized body gets 413 and an empty object 422, and
// no profile is written.
TEST_F(AccountSetup, NeedsASessionBeforeTheBodyIsRead) {
    for (const std::string& body : {std::string("{"), std::string(R"({"name":"Ok"})"), std::string(100001, 'x')}) {
        auto r = json_call(port(), "POST", "/api/server/setup", body);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, R"({"error":"Войдите в аккаунт."})");
    }
    std::string cookie = register_account(port(), "Alice");
    EXPECT_EQ(json_call(port(), "POST", "/api/server/setup", std::string(100001, 'x'), cookie).status, 413);
    EXPECT_EQ(json_call(port(), "POST", "/api/server/setup", "{}", cookie).status, 422);
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM server_profile"), "0");
}

TEST_F(AccountSetup, FirstValidSetupMakesTheOwnerAndNothingChangesAfter) {
    std::string a = register_account(port(), "Alice");
    std::string b = register_account(port(), "Bob");

    struct Refused {
        std::string name;
        std::optional<std::string> icon;
        const char* body;
    };
    // Each case must be refused with 400 and its exact message: blank, 49 letters, an embedded
    // newline; then an empty icon string, two other png_data_url sizes, and the accepted icon's
    // payload after its first 22 characters behind a JPEG prefix.
    const Refused refused[] = {
        {"   ", std::nullopt, kBadTitle},
        {repeat("я", 49), std::nullopt, kBadTitle},
        {"My\nServer", std::nullopt, kBadTitle},
        {"Server", std::string(), kBadIcon},
        {"Server", png_data_url(128, 129), kBadIcon},
        {"Server", png_data_url(64, 64), kBadIcon},
        {"Server", "data:image/jpeg;base64," + png_data_url(128, 128).substr(22), kBadIcon},
    };
    for (const auto& c : refused) {
        auto r = setup_server(port(), a, c.name, c.icon);
        EXPECT_EQ(r.status, 400) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM server_profile"), "0");

    std::string icon = png_data_url(128, 128);
    // Blanks around the name are trimmed before the length check, so 48 letters plus three blanks
    // pass and are stored as the bare 48 letters; creation answers 201 with an empty body.
    auto first = setup_server(port(), a, "  " + repeat("я", 48) + " ", icon);
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(sql_text("SELECT name FROM server_profile"), repeat("я", 48));
    EXPECT_EQ(sql_text("SELECT icon FROM server_profile"), icon);
    std::string owner = sql_text("SELECT owner_id FROM server_profile");
    EXPECT_EQ(owner, sql_text("SELECT id FROM accounts WHERE key='alice'"));

    // Once a profile exists a valid request answers 204 and changes nothing, from another member
    // or from the owner.
    EXPECT_EQ(setup_server(port(), b, "Other").status, 204);
    EXPECT_EQ(setup_server(port(), a, "Renamed", png_data_url(128, 128)).status, 204);
    EXPECT_EQ(setup_server(port(), b, "Bad\x01").status, 400);  // still checked once set up
    // Name, owner and icon are all as the first request left them.
    EXPECT_EQ(sql_text("SELECT name||'|'||owner_id FROM server_profile"), repeat("я", 48) + "|" + owner);
    EXPECT_EQ(sql_text("SELECT icon FROM server_profile"), icon);
}

TEST_F(AccountSetup, NullIconStoresNoIcon) {
    std::string a = register_account(port(), "Alice");
    // An explicit null icon is accepted and stored as SQL NULL, which sql_text reports as <null>.
    auto r = json_call(port(), "POST", "/api/server/setup", R"({"name":"Plain","icon":null})", a);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(sql_text("SELECT icon FROM server_profile"), "<null>");
}

TEST_F(AccountSetup, TenConcurrentSetupsMakeExactlyOneOwner) {
    std::vector<std::string> cookies;
    for (int i = 0; i < 10; ++i) cookies.push_back(register_account(port(), "member" + std::to_string(i)));

    std::vector<int> status(10);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            // The same start barrier as in the concurrency test: all ten threads count in before
            // any sends, so the setups race for the empty profile.
            ready.fetch_add(1);
            while (ready.load() < 10) std::this_thread::yield();
            status[i] = setup_server(port(), cookies[i], "Server " + std::to_string(i)).status;
        });
    for (auto& t : threads) t.join();

    int winner = -1, created = 0, existed = 0;
    for (int i = 0; i < 10; ++i) {
        // The single 201 names the winner, whose name and account id must be the stored ones; the
        // other nine get 204.
        if (status[i] == 201) ++created, winner = i;
        if (status[i] == 204) ++existed;
    }
    ASSERT_EQ(created, 1);
    EXPECT_EQ(existed, 9);
    EXPECT_EQ(sql_text("SELECT name FROM server_profile"), "Server " + std::to_string(winner));
    EXPECT_EQ(sql_text("SELECT owner_id FROM server_profile"),
              sql_text("SELECT id FROM accounts WHERE key='member" + std::to_string(winner) + "'"));
}

}  // namespace
}  // namespace marovale::test
