// Fills a data folder's database straight through SQLite, for the load runs: accounts with
// live sessions (their tokens written to a file for the load generator) and any number of
// messages. Also sets the file's journal mode and shows the plans of the chat statements.

#include <openssl/evp.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/account/session_cookie.hpp"
#include "server/account/session_store.hpp"
#include "server/chat/steps.hpp"
#include "server/db/database.hpp"
#include "server/members/rights.hpp"

namespace {

// Filled by main's argument loop; each field enables or sizes one step.
struct Options {
    std::string data_dir;
    std::string journal;  // empty: leave as it is
    long accounts = 0;
    std::string tokens_file;
    long messages = 0;
    // Share of seeded messages marked as mentioning everyone; 0.01 marks every 100th message.
    double marked_share = 0.01;
    bool explain = false;
    long profile = 0;  // calls of each step to time
};

// Exits with status 2 after printing the usage text, for any unknown or incomplete argument.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "chat-seed --data DIR [--journal delete|wal] [--accounts N --tokens FILE]\n"
                 "          [--messages M [--marked-share F]] [--explain] [--profile CALLS]\n"
                 "  Writes into DIR/marovale.sqlite3 (created with the server's schema) while no server runs.\n"
                 "  --profile times the database steps of a chat request, as the server runs them.\n");
    std::exit(2);
}

// Accepts OK, DONE and ROW, so callers can pass sqlite3_step results straight in; any other code
// prints the connection's last error and exits with status 1.
void check(sqlite3* db, int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// Unpadded base64url: each 3 input bytes become 4 characters, a 2-byte tail becomes 3 and a 1-byte
// tail becomes 2. The 32 random bytes of a token give 10 full groups and a 2-byte tail, 43
// characters.
std::string base64url(const unsigned char* p, std::size_t n) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // The bytes are unsigned char, promoted to int before the shifts, so the 24-bit group fits
        // without sign trouble.
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (n - i == 2) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    } else if (n - i == 1) {
        unsigned v = p[i] << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    }
    return out;
}

// Runs SQL that returns no rows; any failure prints the statement with SQLite's message and exits
// with status 1.
void exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, msg ? msg : "?");
        std::exit(1);
    }
}

// Inserts o.accounts accounts, each with one session, and writes the plain token of each session
// to the tokens file; the database keeps only the token's SHA-256.
void seed_accounts(sqlite3* db, const Options& o) {
    std::FILE* out = std::fopen(o.tokens_file.c_str(), "w");
    if (!out) {
        std::perror(o.tokens_file.c_str());
        std::exit(1);
    }
    sqlite3_stmt* acc = nullptr;
    sqlite3_stmt* ses = nullptr;
    // No password can match "!": these accounts only ever sign in through their session.
    check(db, sqlite3_prepare_v2(db, "INSERT INTO accounts (nickname, key, password_hash) VALUES (?1, ?1, '!')", -1,
                                 &acc, nullptr), "prepare");
    check(db, sqlite3_prepare_v2(db, "INSERT INTO sessions (token_hash, account_id, expires_at) "
                                     "VALUES (?1, ?2, unixepoch() + 604800)", -1, &ses, nullptr), "prepare");
    // All accounts and sessions go in one transaction, so there is one commit in all instead of
    // one per row.
    exec(db, "BEGIN");
    // The current time modulo 100000 goes into every name, so runs started in different seconds
    // create different nicknames.
    long stamp = static_cast<long>(std::time(nullptr)) % 100000;
    for (long i = 0; i < o.accounts; ++i) {
        std::string name = "seed" + std::to_string(stamp) + "_" + std::to_string(i);
        sqlite3_bind_text(acc, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        check(db, sqlite3_step(acc), "account");
        sqlite3_reset(acc);
        // The rowid of the account just inserted; reset does not change it. It becomes the
        // session's account_id and the first column of the tokens file.
        sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        unsigned char raw[32];
        if (RAND_bytes(raw, sizeof raw) != 1) {
            std::fprintf(stderr, "no random bytes\n");
            std::exit(1);
        }
        std::string token = base64url(raw, sizeof raw);
        unsigned char digest[32];
        unsigned int len = 0;
        // The digest stored is SHA-256 over the base64url text, not over the raw bytes.
        EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
        sqlite3_bind_blob(ses, 1, digest, 32, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ses, 2, id);
        check(db, sqlite3_step(ses), "session");
        sqlite3_reset(ses);
        // Writes one "<account id> <token>" line per account; the load generator's --tokens reader
        // expects this layout.
        std::fprintf(out, "%lld %s\n", static_cast<long long>(id), token.c_str());
    }
    exec(db, "COMMIT");
    sqlite3_finalize(acc);
    sqlite3_finalize(ses);
    std::fclose(out);
}

// Inserts o.messages messages spread over three channels, with authors taken round robin from
// existing accounts.
void seed_messages(sqlite3* db, const Options& o) {
    // Authors: the accounts that exist; none when there are none.
    std::vector<std::pair<sqlite3_int64, std::string>> authors;
    sqlite3_stmt* q = nullptr;
    // At most the 1000 lowest account ids become authors.
    check(db, sqlite3_prepare_v2(db, "SELECT id, nickname FROM accounts ORDER BY id LIMIT 1000", -1, &q, nullptr),
          "prepare");
    while (sqlite3_step(q) == SQLITE_ROW)
        authors.emplace_back(sqlite3_column_int64(q, 0), reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
    sqlite3_finalize(q);

    static const char* channels[] = {"general", "news", "games"};
    sqlite3_stmt* ins = nullptr;
    check(db, sqlite3_prepare_v2(db, "INSERT INTO messages (channel, name, text, reply_to, account_id, mention_everyone) "
                                     "VALUES (?1, ?2, ?3, NULL, ?4, ?5)", -1, &ins, nullptr), "prepare");
    // Syncing is off for the bulk load and set back to FULL afterwards; main fsyncs the file once
    // at the end instead.
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "BEGIN");
    // marked_every is 1/share truncated: 0.01 gives 100, so messages 0, 100, 200 and so on are
    // marked; a share of 0 marks none.
    long marked_every = o.marked_share > 0 ? static_cast<long>(1.0 / o.marked_share) : 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < o.messages; ++i) {
        // Mostly general, as a real server is.
        const char* channel = channels[(i % 10) < 6 ? 0 : (i % 10) < 8 ? 1 : 2];
        bool marked = marked_every > 0 && i % marked_every == 0;
        std::string text = "seeded message " + std::to_string(i) + (marked ? " @everyone" : "") +
                           " — немного текста, чтобы строка была похожа на настоящую";
        // SQLITE_STATIC is enough because channel points at a string literal; the other texts
        // change per row and are copied with SQLITE_TRANSIENT.
        sqlite3_bind_text(ins, 1, channel, -1, SQLITE_STATIC);
        // Without accounts, every message gets the name "seed" and a null account_id.
        if (authors.empty()) {
            sqlite3_bind_text(ins, 2, "seed", -1, SQLITE_STATIC);
            sqlite3_bind_null(ins, 4);
        } else {
            auto& a = authors[static_cast<std::size_t>(i) % authors.size()];
            sqlite3_bind_text(ins, 2, a.second.data(), static_cast<int>(a.second.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 4, a.first);
        }
        sqlite3_bind_text(ins, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 5, marked ? 1 : 0);
        check(db, sqlite3_step(ins), "message");
        sqlite3_reset(ins);
        // Commits every 100000 rows and opens a new transaction, so no single transaction holds
        // the whole load.
        if (i % 100000 == 99999) {
            exec(db, "COMMIT");
            exec(db, "BEGIN");
        }
    }
    exec(db, "COMMIT");
    exec(db, "PRAGMA synchronous=FULL");
    sqlite3_finalize(ins);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld messages in %.1f s\n", o.messages, secs);
}

// Prints the query plan of each chat statement; column 3 of an EXPLAIN QUERY PLAN row is its
// detail text.
void explain(sqlite3* db) {
    const char* statements[] = {
        "INSERT INTO messages (channel, name, text, reply_to, account_id, mention_everyone)\n"
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6\n"
        "WHERE ?4 IS NULL OR EXISTS (SELECT 1 FROM messages WHERE id = ?4 AND channel = ?1)\n"
        "RETURNING id, name, text, sent_at, reply_to, mention_everyone",
        "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM messages WHERE channel = ?1 AND id > ?2 "
        "ORDER BY id LIMIT ?3",
        "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM (\n"
        "SELECT id, name, text, sent_at, reply_to, mention_everyone FROM messages WHERE channel = ?1 ORDER BY id DESC "
        "LIMIT ?2\n) ORDER BY id",
        "SELECT COALESCE(MAX(id),0) FROM messages WHERE mention_everyone=1",
        "SELECT id,channel,name,account_id FROM messages\nWHERE mention_everyone=1 AND id>?1 ORDER BY id LIMIT ?2",
    };
    for (const char* sql : statements) {
        std::string text = std::string("EXPLAIN QUERY PLAN ") + sql;
        sqlite3_stmt* s = nullptr;
        check(db, sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr), "explain");
        std::printf("%s\n", sql);
        while (sqlite3_step(s) == SQLITE_ROW)
            std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
        sqlite3_finalize(s);
    }
}

// What one chat request holds the Database lock for, step by step: the session lookup, the
// rights, the polls' queries and an insert with its commit.
void profile(marovale::db::Connection& conn, const Options& o) {
    using Clock = std::chrono::steady_clock;
    // The raw handle is used for the setup queries; the timed steps go through the server's own
    // functions on conn.
    sqlite3* db = conn.raw();
    sqlite3_stmt* q = nullptr;
    check(db, sqlite3_prepare_v2(db, "SELECT id FROM accounts ORDER BY id LIMIT 1", -1, &q, nullptr), "prepare");
    // The lowest account id is the reader, so at least one account must exist.
    if (sqlite3_step(q) != SQLITE_ROW) {
        std::fprintf(stderr, "--profile needs --accounts\n");
        std::exit(1);
    }
    std::int64_t reader = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    // newest is the highest message id, or 0 when there are none; polling after it finds nothing
    // new.
    check(db, sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(id),0) FROM messages", -1, &q, nullptr), "prepare");
    sqlite3_step(q);
    std::int64_t newest = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    // A session of the reader, as a browser's cookie would name it.
    auto token = marovale::new_session_token();
    auto digest = marovale::sha256_digest(*token);
    // The session row holds only the digest; lookup_session is then timed with that same digest.
    if (!marovale::insert_session(conn, digest, reader).ok()) std::exit(1);

    // Each step is run once untimed, then o.profile times; the average is printed in microseconds,
    // and any failed call exits with status 1.
    auto time = [&](const char* what, auto&& fn) {
        fn();  // prepares the statement once, like the server's first request
        auto start = Clock::now();
        for (long i = 0; i < o.profile; ++i)
            if (!fn()) {
                std::fprintf(stderr, "%s failed\n", what);
                std::exit(1);
            }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / o.profile;
        std::printf("%-44s %8.1f us\n", what, us);
    };
    time("session lookup (lookup_session)", [&] { return marovale::lookup_session(conn, digest).ok(); });
    time("rights (effective_rights)", [&] { return marovale::members::effective_rights(conn, reader).ok(); });
    time("chat poll, nothing new (after = newest)",
         [&] { return marovale::chat::query_channel_history(conn, reader, "general", newest).ok(); });
    time("chat poll, first call (newest 100)",
         [&] { return marovale::chat::query_channel_history(conn, reader, "general", std::nullopt).ok(); });
    time("mention poll, nothing new", [&] {
        // One timed call does two polls: one without a cursor, then one after the cursor it
        // returned.
        auto page = marovale::chat::query_mentions(conn, reader, std::nullopt);
        return page.ok() && marovale::chat::query_mentions(conn, reader, page->cursor).ok();
    });
    // Enough inserts to pass the WAL's automatic checkpoint (1000 pages) at least once.
    long inserts = std::min<long>(o.profile, 1500);
    // Each insert is timed on its own, so median, p99 and maximum can be taken from the sorted
    // list.
    std::vector<double> each;
    for (long i = 0; i < inserts; ++i) {
        auto start = Clock::now();
        if (!marovale::chat::insert_message(conn, "general", "profile", "profile message", std::nullopt, reader).ok())
            std::exit(1);
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(each.begin(), each.end());
    std::printf("%-44s %8.1f us median, %.1f us p99, %.1f us at most (%ld inserts)\n",
                "insert with its commit (insert_message)", each[each.size() / 2], each[each.size() * 99 / 100],
                each.back(), inserts);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option, or prints usage when there is none.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--data") o.data_dir = next();
        else if (a == "--journal") o.journal = next();
        else if (a == "--accounts") o.accounts = std::stol(next());
        else if (a == "--tokens") o.tokens_file = next();
        else if (a == "--messages") o.messages = std::stol(next());
        else if (a == "--marked-share") o.marked_share = std::stod(next());
        else if (a == "--explain") o.explain = true;
        else if (a == "--profile") o.profile = std::stol(next());
        else usage();
    }
    // A data folder is required, and seeding accounts needs a tokens file to write to.
    if (o.data_dir.empty() || (o.accounts > 0 && o.tokens_file.empty())) usage();
    // Only delete and wal are accepted as journal modes.
    if (!o.journal.empty() && o.journal != "delete" && o.journal != "wal") usage();

    std::filesystem::create_directories(o.data_dir);
    std::string path = (std::filesystem::path(o.data_dir) / "marovale.sqlite3").string();
    // Configures SQLite before the first connection is opened.
    marovale::db::configure_sqlite();
    std::string error;
    auto conn = marovale::db::open_database(path, error);
    if (!conn) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    sqlite3* db = conn->raw();
    // Set before seeding, so the writes below run in the chosen mode; WAL mode stays recorded in
    // the file after the connection closes.
    if (!o.journal.empty()) exec(db, ("PRAGMA journal_mode=" + o.journal).c_str());
    // Accounts come before messages so messages can name them as authors, and profile needs an
    // account to read as.
    if (o.accounts > 0) seed_accounts(db, o);
    if (o.messages > 0) seed_messages(db, o);
    if (o.explain) explain(db);
    if (o.profile > 0) profile(*conn, o);
    // Closes the connection first, so its writes reach the file before the fsync below.
    conn.reset();
    // The bulk writes ran without syncing; flushed here, or the server's first checkpoint would
    // pay for all of them while it holds the database.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    ::close(fd);
    return 0;
}
