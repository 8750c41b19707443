// What GET /api/members costs: each of its queries inside the server's own code, then the
// route over HTTP for one caller on a quiet server and for many concurrent pollers.
//
// members-bench [--accounts N] [--roles N] [--online N] [--pollers N] [--seconds S] [--icons N]
//               [--nickname-index 1]
//
// The data folder is filled straight through SQLite before the server starts (accounts,
// roles, assignments, a session per online member), so no password is hashed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "server/account/session_cookie.hpp"
#include "server/account/session_store.hpp"
#include "server/db/database.hpp"
#include "server/members/directory.hpp"
#include "server/members/rights.hpp"
#include "server/members/roles.hpp"
#include "server/records/role_records.hpp"
#include "tests/support/server_process.hpp"

namespace {

using namespace marovale;
using Clock = std::chrono::steady_clock;

// Settings read from the command line in main, which caps roles at 100, clamps online to between 1
// and accounts minus 1, and raises pollers and seconds to at least 1.
struct Options {
    int accounts = 1000;
    int roles = 100;
    int online = 300;
    int pollers = 50;
    int seconds = 5;
    int icons = 0;  // roles that carry a 64 by 64 icon
    bool nickname_index = false;  // the index that lets the members query skip its sort
};

// Used for the wall-clock timings over HTTP; the in-process rounds use thread CPU time instead.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Collects samples in microseconds and reports percentiles from them; samples are only appended,
// and pct sorts them in place.
struct Stats {
    std::vector<double> us;
    void add(double v) { us.push_back(v); }
    // Picks the sample at index floor(p/100 × (n−1)) of the sorted list, with no interpolation:
    // for 3000 samples, p99 is index floor(0.99 × 2999) = 2969. An empty list gives 0.
    double pct(double p) {
        if (us.empty()) return 0;
        std::sort(us.begin(), us.end());
        std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(us.size() - 1));
        return us[i];
    }
    void print(const char* what) {
        // The declarators run in order, so pct(50) has already sorted the samples when us.back()
        // is read, which makes it the largest value.
        double p50 = pct(50), p99 = pct(99), max = us.empty() ? 0 : us.back();
        std::printf("  %-34s n=%-6zu p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", what, us.size(), p50, p99, max);
    }
};

// Every failure in the bench ends the process with status 1 after a message on stderr; nothing is
// retried.
void die(const std::string& what) {
    std::fprintf(stderr, "members-bench: %s\n", what.c_str());
    std::exit(1);
}

void exec(db::Connection& conn, const std::string& sql) {
    std::string error;
    if (!conn.exec_quiet(sql, error)) die(sql + ": " + error);
}

// The prefix and number, padded with 'A' to kTokenChars characters. seed stores only its sha256
// digest and the HTTP callers send it in the cookie, so both sides use this one function to agree
// on the token.
std::string token_of(int i) {
    std::string t = "bench" + std::to_string(i);
    t.resize(kTokenChars, 'A');
    return t;
}

// A PNG data URL of a 64 by 64 header and about bytes of filler, as an icon would weigh.
std::string icon_url(std::size_t bytes) {
    // The filler after the header is made from the byte index alone, and the loop stops at the
    // first size at or above bytes.
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x40", 16);
    while (b.size() < bytes) b.push_back(static_cast<char>(b.size() * 31));
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    // Standard base64: each group of three bytes becomes four characters from the table. In a
    // short last group the missing bytes count as zero and their characters become '=' padding.
    for (std::size_t i = 0; i < b.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(b[i]) << 16;
        if (i + 1 < b.size()) n |= static_cast<std::uint8_t>(b[i + 1]) << 8;
        if (i + 2 < b.size()) n |= static_cast<std::uint8_t>(b[i + 2]);
        out += a[(n >> 18) & 63];
        out += a[(n >> 12) & 63];
        out += i + 1 < b.size() ? a[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? a[n & 63] : '=';
    }
    return out;
}

// Account 1 owns the server; accounts 2 .. online+1 hold a session and will be online.
void seed(const std::string& file, const Options& o) {
    std::string error;
    auto conn = db::open_database(file, error);
    if (!conn) die(error);
    // All rows go in one transaction committed at the end; any failure dies before COMMIT, so the
    // runs never start on a half-filled file.
    exec(*conn, "BEGIN");
    // Cached statements: each borrow resets the statement for the next row.
    {
        // Ids are given explicitly as 1 .. accounts so later steps can address accounts by number.
        // Nicknames use (i × 7919) mod 100000 under alternating case: i = 1 gives User7919, i = 2
        // gives user15838.
        for (int i = 1; i <= o.accounts; ++i) {
            auto acc = conn->cached("INSERT INTO accounts(id,nickname,key,password_hash) VALUES (?1,?2,?3,'x')");
            // Mixed case, so the NOCASE order has work to do.
            std::string nick = (i % 2 ? "User" : "user") + std::to_string((i * 7919) % 100000);
            acc->bind(1, std::int64_t{i}).bind(2, nick).bind(3, "key" + std::to_string(i));
            if (!acc->run()) die("accounts");
        }
    }
    // This profile row is what makes account 1 the owner case measured in in_process.
    exec(*conn, "INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,'Bench',NULL,1)");
    {
        // Role settings cycle with the id, so roles differ in style, hoist and each right. Only
        // roles 1 .. icons get an icon, built from 1500 bytes before encoding.
        for (int i = 1; i <= o.roles; ++i) {
            auto role = conn->cached("INSERT INTO server_roles(id,name,color,config) VALUES (?1,?2,'#336699',?3)");
            records::RoleConfig c;
            c.style = static_cast<records::RoleStyle>(i % 3);
            c.hoist = i % 2;
            c.rights.view_channels = i % 2;
            c.rights.send_messages = i % 3 == 0;
            c.rights.stream = i % 5 == 0;
            c.rights.move_members = i % 7 == 0;
            if (i <= o.icons) c.icon = icon_url(1500);
            role->bind(1, std::int64_t{i}).bind(2, "Role " + std::to_string(i)).bind(3, records::role_config_json(c));
            if (!role->run()) die("roles");
        }
    }
    {
        // Two roles for two accounts in three, none for the third.
        for (int i = 1; o.roles > 0 && i <= o.accounts; ++i) {
            if (i % 3 == 0) continue;
            // The two role ids are i mod roles + 1 and 7i mod roles + 1. They can coincide, as for
            // i = 50 with 100 roles (both 51), and INSERT OR IGNORE then drops the duplicate pair.
            // The roles > 0 guard keeps the modulo from dividing by zero.
            for (int r : {i % o.roles + 1, (i * 7) % o.roles + 1}) {
                auto assign =
                    conn->cached("INSERT OR IGNORE INTO server_member_roles(account_id,role_id) VALUES (?1,?2)");
                assign->bind(1, std::int64_t{i}).bind(2, std::int64_t{r});
                if (!assign->run()) die("assignments");
            }
        }
    }
    // Created after the rows, inside the same transaction, so both the in-process and the HTTP
    // runs see it.
    if (o.nickname_index)
        exec(*conn, "CREATE INDEX IF NOT EXISTS accounts_nickname_nocase ON accounts(nickname COLLATE NOCASE,id)");
    // main's clamp keeps online at most accounts minus 1, so the last session's account, online +
    // 1, always exists.
    for (int i = 0; i < o.online; ++i)
        if (!insert_session(*conn, sha256_digest(token_of(i)), i + 2)) die("sessions");
    exec(*conn, "COMMIT");
}

// CPU time of this thread, so that other processes on a busy machine do not count.
double thread_micros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

template <class F>
Stats time_it(int rounds, F&& f) {
    Stats s;
    for (int i = 0; i < rounds; ++i) {
        // Each call of f is measured on its own, so Stats gets one sample per round rather than an
        // average.
        double t = thread_micros();
        f();
        s.add(thread_micros() - t);
    }
    return s;
}

// Steps through every row of a statement without mapping it: what SQLite itself costs.
void step_all(db::Connection& conn, const char* sql, std::int64_t param) {
    // The cached statement is reused across rounds; the parameter is bound only when the SQL has a
    // placeholder, so callers here pass 0 without effect.
    auto stmt = conn.cached(sql);
    if (!stmt) die(sql);
    if (std::strchr(sql, '?')) stmt->bind(1, param);
    for (;;) {
        auto row = stmt->step();
        // An empty step result means the step failed; a false row means the statement has no more
        // rows.
        if (!row) die(sql);
        if (!*row) break;
    }
}

void in_process(const std::string& file, const Options& o) {
    std::string error;
    auto conn = db::open_database(file, error);
    if (!conn) die(error);
    // Account 2 is online and not the owner, so the two effective_rights rounds compare an
    // ordinary member with the owner.
    const std::int64_t member = 2, owner = 1;
    members::OnlineSet online;
    // Matches the sessions seeded for accounts 2 .. online + 1 without reading them back from the
    // database.
    for (int i = 0; i < o.online; ++i) online.insert(i + 2);
    const int n = 2000;
    std::printf("inside the server's code (one connection, %d rounds each, thread CPU time):\n", n);
    time_it(n, [&] { (void)members::server_owner_id(*conn); }).print("1 owner lookup");
    time_it(n, [&] { (void)members::effective_rights(*conn, member); }).print("2+3 effective_rights (member)");
    time_it(n, [&] { (void)members::effective_rights(*conn, owner); }).print("2 effective_rights (owner)");
    time_it(n, [&] { step_all(*conn, "SELECT id,name,color,config FROM server_roles ORDER BY id", 0); })
        .print("4 roles query, SQL only");
    time_it(n, [&] {
        // Each row is mapped by role_from_row, so this round minus the SQL-only round gives the
        // mapping cost.
        auto stmt = conn->cached("SELECT id,name,color,config FROM server_roles ORDER BY id");
        while (stmt->step().value()) (void)members::role_from_row(*stmt);
    }).print("4 roles query, mapped");
    time_it(n, [&] {
        step_all(*conn,
                 "SELECT a.id,a.nickname,m.role_id FROM accounts a\n"
                 "             LEFT JOIN server_member_roles m ON m.account_id=a.id\n"
                 "             ORDER BY a.nickname COLLATE NOCASE,a.id,m.role_id",
                 0);
    }).print("5 members query, SQL only");
    time_it(n, [&] {
        auto stmt = conn->cached(
            "SELECT a.id,a.nickname,m.role_id FROM accounts a\n"
            "             LEFT JOIN server_member_roles m ON m.account_id=a.id\n"
            "             ORDER BY a.nickname COLLATE NOCASE,a.id,m.role_id");
        // The sum reads every column of every row and is checked afterwards, so the reads have a
        // use, and an empty accounts table ends the bench.
        std::size_t sum = 0;
        while (stmt->step().value()) sum += stmt->column_int64(0) + stmt->column_text(1).size() + stmt->column_is_null(2);
        if (sum == 0) die("no members");
    }).print("5 members query, columns read");
    // Built once outside the timing, so "writing the answer" measures to_json alone on this same
    // directory.
    auto dir = members::load_member_directory(*conn, member, online);
    if (!dir) die("directory");
    time_it(n, [&] { (void)members::load_member_directory(*conn, member, online); }).print("whole step (member)");
    std::size_t bytes = 0;
    // bytes keeps the size from the last round for the summary line.
    time_it(n, [&] { bytes = records::to_json(*dir).size(); }).print("writing the answer");
    std::printf("  answer: %zu bytes, %zu members, %zu roles\n", bytes, dir->members.size(), dir->roles.size());
    // One cache lives across all rounds, so after the first round this measures what
    // member_directory_text reuses; the next timing makes a new cache every round for comparison.
    members::DirectoryCache cache;
    time_it(n, [&] {
        if (!members::member_directory_text(*conn, &cache, member, online)) die("directory text");
    }).print("whole answer text, kept part");
    time_it(n, [&] {
        members::DirectoryCache cold;
        if (!members::member_directory_text(*conn, &cold, member, online)) die("directory text");
    }).print("whole answer text, built afresh");
}

// An HTTP/1.1 request without a Connection header stays on a keep-alive connection, so RawClient
// can send the same text again and again.
std::string get_request(std::uint16_t port, const std::string& cookie) {
    return "GET /api/members HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie +
           "\r\n\r\n";
}

void over_http(const std::string& data_dir, const Options& o) {
    // The server opens the file seed filled; in_process has closed its own connection by
    // returning.
    test::ServerProcess server(data_dir);
    if (!server.ready()) die("server did not start: " + server.stderr_text());
    const std::uint16_t port = server.port();
    // The session cookie name carries the port, so the cookie prefix is built from it here.
    const std::string name = "marovale_session_" + std::to_string(port) + "=";

    // One request per online member stamps it.
    for (int i = 0; i < o.online; ++i) {
        test::Call call;
        call.target = "/api/members";
        call.headers = {{"Cookie", name + token_of(i)}};
        auto r = test::request(port, call);
        // Any status but 200 ends the bench, with the body shown.
        if (r.status != 200) die("stamp " + std::to_string(i) + ": " + std::to_string(r.status) + " " + r.body);
    }
    std::printf("over HTTP (keep-alive connections, %d accounts, %d roles, %d online):\n", o.accounts, o.roles,
                o.online);

    {
        test::RawClient c(port);
        const std::string req = get_request(port, name + token_of(0));
        for (int i = 0; i < 200; ++i) {  // warm-up
            c.send(req);
            if (!c.read_reply()) die("warm-up");
        }
        Stats s;
        // Timed by the wall clock from send to the full reply, so these numbers include waiting on
        // the socket and server, unlike the CPU times above.
        for (int i = 0; i < 3000; ++i) {
            auto t = Clock::now();
            c.send(req);
            auto r = c.read_reply();
            s.add(micros(Clock::now() - t));
            if (!r || r->status != 200) die("single caller");
        }
        s.print("one caller, quiet server");
    }

    std::atomic<bool> stop{false};
    std::atomic<long> failures{0};
    // Each poller writes only its own Stats slot, so no lock is needed; the slots are merged after
    // every thread has joined.
    std::vector<Stats> per(static_cast<std::size_t>(o.pollers));
    std::vector<std::thread> threads;
    auto started = Clock::now();
    for (int p = 0; p < o.pollers; ++p) {
        threads.emplace_back([&, p] {
            test::RawClient c(port);
            // Poller p uses token p mod online, so with 50 pollers and 10 online, pollers 0, 10,
            // 20, 30 and 40 send the same cookie.
            const std::string req = get_request(port, name + token_of(p % o.online));
            while (!stop.load(std::memory_order_relaxed)) {
                auto t = Clock::now();
                c.send(req);
                auto r = c.read_reply();
                // A failed or non-200 reply stops only this poller and counts it; its samples so
                // far are kept.
                if (!r || r->status != 200) {
                    failures.fetch_add(1);
                    return;
                }
                per[static_cast<std::size_t>(p)].add(micros(Clock::now() - t));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Elapsed runs from before the threads start until all have joined, so throughput divides all
    // answered requests by that whole span.
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    Stats all;
    for (auto& s : per) all.us.insert(all.us.end(), s.us.begin(), s.us.end());
    char label[64];
    std::snprintf(label, sizeof label, "%d pollers without pause", o.pollers);
    all.print(label);
    std::printf("  throughput: %.0f requests/s over %.1f s, %ld failed pollers\n",
                static_cast<double>(all.us.size()) / elapsed, elapsed, failures.load());
    // The server gets signal 2, and the bench then waits for the process to exit.
    server.signal(2);
    server.wait();
}

// Scans for name followed by a value: the first match wins, a name in last place is ignored, and
// atoi turns a non-number into 0.
int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.accounts = arg(argc, argv, "--accounts", o.accounts);
    o.roles = std::min(arg(argc, argv, "--roles", o.roles), 100);
    // Keeps account 1 as the owner and every online account within the seeded ones, e.g.
    // --accounts 100 --online 500 gives 99.
    o.online = std::clamp(arg(argc, argv, "--online", o.online), 1, o.accounts - 1);
    o.pollers = std::max(1, arg(argc, argv, "--pollers", o.pollers));
    o.seconds = std::max(1, arg(argc, argv, "--seconds", o.seconds));
    o.icons = arg(argc, argv, "--icons", o.icons);
    o.nickname_index = arg(argc, argv, "--nickname-index", 0) != 0;

    // Called before any connection is opened.
    db::configure_sqlite();
    test::TempDir dir;
    const std::string data = dir.path + "/data";
    // seed and in_process use data/marovale.sqlite3 directly, and the server is given the data
    // folder.
    std::string mk = "mkdir -p '" + data + "'";
    if (std::system(mk.c_str()) != 0) die("mkdir");
    // Order matters: the file must be seeded before either run reads it.
    seed(data + "/marovale.sqlite3", o);
    in_process(data + "/marovale.sqlite3", o);
    over_http(data, o);
    return 0;
}
