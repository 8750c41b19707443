// Load generator: many signed-in browsers against one running server, on the client's
// polling schedule, in one process. Prints per-route rates and latency percentiles and the
// server's CPU and resident memory read from /proc.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "server/db/database.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Completion token that hands back the error code in a tuple instead of throwing, so each call
// site checks its own failures.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

// Index into every per-route array; kRouteCount sizes them, and kRouteNames must list the names in
// the same order.
enum Route { kChat, kMentions, kMembers, kRights, kVoice, kPost, kVoiceJoin, kHealth, kRouteCount };
const char* const kRouteNames[kRouteCount] = {"GET /api/messages", "GET /api/mentions", "GET /api/members",
                                              "GET /api/members 30s", "GET /api/voice", "POST /api/messages",
                                              "POST /api/voice", "GET /api/health"};

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 7447;
    int browsers = 100;
    double duration_s = 60;
    double warmup_s = 5;
    int threads = 4;
    int chat_ms = 1000;
    int mention_ms = 2000;
    int members_ms = 5000;
    // 0.1 opens the member list in every tenth browser, counting from browser 0.
    double members_share = 0.1;
    int rights_ms = 30000;  // every browser re-reads its rights from the directory this often
    int conns_per_browser = 2;  // keep-alive connections a browser may hold to the host
    int voice_ms = 2500;
    double voice_share = 0.1;  // share of browsers that join a voice channel at start
    int health_ms = 0;  // a route without session or database, to weigh the HTTP layer alone
    double post_every_s = 60;  // 0: no posting
    double mention_share = 0.0;  // share of posts that say "@everyone"
    std::vector<std::string> channels{"general"};
    int timeout_ms = 5000;
    // Closed loop: this many clients post back to back, nothing else.
    int post_clients = 0;
    // Empty: no log of accepted posts is written.
    std::string ack_log;
    std::string tokens_file;
    bool do_register = false;
    // 0 skips every /proc reading of the server.
    int server_pid = 0;
    // Empty: no baseline run.
    std::string baseline_db;
    std::string baseline_journal = "delete";
    double baseline_s = 10;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "marovale-load [options]\n"
                 "  --port P --host H            server address (127.0.0.1:7447)\n"
                 "  --browsers N                 simulated signed-in browsers (100)\n"
                 "  --duration S --warmup S      measured seconds (60) after a warm-up (5)\n"
                 "  --threads T                  client threads (4)\n"
                 "  --chat-ms MS                 chat poll period, 0 off (1000)\n"
                 "  --mention-ms MS              mention poll period, 0 off (2000)\n"
                 "  --members-ms MS              member directory poll period, 0 off (5000)\n"
                 "  --members-share F            share of browsers with the member list open (0.1)\n"
                 "  --rights-ms MS               every browser's directory read for its rights, 0 off (30000)\n"
                 "  --conns-per-browser K        keep-alive connections one browser may open (2)\n"
                 "  --voice-ms MS                voice poll period, 0 off (2500)\n"
                 "  --voice-share F              share of browsers that sit in voice (0.1)\n"
                 "  --health-ms MS               also poll /api/health, 0 off (0)\n"
                 "  --post-every-s S             mean seconds between a browser's messages, 0 off (60)\n"
                 "  --mention-share F            share of messages that mention everyone (0)\n"
                 "  --channels a,b               channels the browsers have open, round robin (general)\n"
                 "  --timeout-ms MS              per request, like the page's fetch (5000)\n"
                 "  --post-clients K             closed loop: K clients post back to back, no polls\n"
                 "  --ack-log FILE               every 201 answer's id and text, one per line\n"
                 "  --tokens FILE                sessions to use: lines \"<account id> <token>\" (chat-seed)\n"
                 "  --register                   register the accounts through the API instead\n"
                 "  --server-pid PID             read the server's CPU and RSS from /proc\n"
                 "  --baseline-db PATH           first run a plain SQLite INSERT loop on this new file\n"
                 "  --baseline-journal delete|wal  its journal mode (delete); synchronous=FULL always\n"
                 "  --baseline-s S               its length in seconds (10)\n");
    std::exit(2);
}

// Any unknown option or missing value ends in usage() with status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--host") o.host = next();
        else if (a == "--port") o.port = static_cast<unsigned short>(std::stoi(next()));
        else if (a == "--browsers") o.browsers = std::stoi(next());
        else if (a == "--duration") o.duration_s = std::stod(next());
        else if (a == "--warmup") o.warmup_s = std::stod(next());
        else if (a == "--threads") o.threads = std::stoi(next());
        else if (a == "--chat-ms") o.chat_ms = std::stoi(next());
        else if (a == "--mention-ms") o.mention_ms = std::stoi(next());
        else if (a == "--members-ms") o.members_ms = std::stoi(next());
        else if (a == "--members-share") o.members_share = std::stod(next());
        else if (a == "--voice-ms") o.voice_ms = std::stoi(next());
        else if (a == "--rights-ms") o.rights_ms = std::stoi(next());
        else if (a == "--conns-per-browser") o.conns_per_browser = std::stoi(next());
        else if (a == "--voice-share") o.voice_share = std::stod(next());
        else if (a == "--health-ms") o.health_ms = std::stoi(next());
        else if (a == "--post-every-s") o.post_every_s = std::stod(next());
        else if (a == "--mention-share") o.mention_share = std::stod(next());
        else if (a == "--channels") {
            // A given list replaces the default; empty items are skipped, and a list with nothing
            // left is refused.
            o.channels.clear();
            std::stringstream ss(next());
            for (std::string c; std::getline(ss, c, ',');)
                if (!c.empty()) o.channels.push_back(c);
            if (o.channels.empty()) usage();
        } else if (a == "--timeout-ms") o.timeout_ms = std::stoi(next());
        else if (a == "--post-clients") o.post_clients = std::stoi(next());
        else if (a == "--ack-log") o.ack_log = next();
        else if (a == "--tokens") o.tokens_file = next();
        else if (a == "--register") o.do_register = true;
        else if (a == "--server-pid") o.server_pid = std::stoi(next());
        else if (a == "--baseline-db") o.baseline_db = next();
        else if (a == "--baseline-journal") o.baseline_journal = next();
        else if (a == "--baseline-s") o.baseline_s = std::stod(next());
        else usage();
    }
    // In closed-loop mode each posting client needs its own session, so the browser count follows
    // the client count.
    if (o.post_clients > 0) o.browsers = o.post_clients;
    if (o.browsers < 1 || o.threads < 1 || o.conns_per_browser < 1) usage();
    return o;
}

// ---- statistics, one set per client thread, merged at the end ----

struct Stats {
    // Whole request time in microseconds per route, from before the wait for a connection to the
    // end of the body, capped at 2^32-1.
    std::vector<std::uint32_t> micros[kRouteCount];
    // Until the answer's head arrived: the server's own wait and work, without the body's
    // transfer and the client's reading of it.
    std::vector<std::uint32_t> head_micros[kRouteCount];
    // The window's second each request of micros started in, in the same order.
    std::vector<std::uint16_t> started_second[kRouteCount];
    // Answers whose status differed from the route's expected one, including transport failures
    // (status 0).
    std::uint64_t errors[kRouteCount] = {};
    // Turns that were not fired because the route's previous request was still running.
    std::uint64_t skipped[kRouteCount] = {};
    // Keyed by route and status with the first 80 bytes of the body, or by route and transport
    // failure text.
    std::map<std::string, std::uint64_t> error_kinds;
    // Per second of the window, over all routes: the slowest answer and those over 50 ms.
    std::vector<std::uint32_t> second_max;
    std::vector<std::uint32_t> second_slow;
};

// Only requests started in [measure_from, measure_until) count; the warm-up and anything later are
// dropped.
struct Window {
    Clock::time_point measure_from, measure_until;
    bool counts(Clock::time_point started) const { return started >= measure_from && started < measure_until; }
};

// ---- /proc readings of the server ----

struct ProcSample {
    // Stays false when no pid was given or the stat file could not be read.
    bool ok = false;
    double cpu_seconds = 0;
    double rss_mb = 0;
};

// CPU seconds from a stat file of proc(5): a process's, or one thread's under task/.
double stat_cpu_seconds(const std::string& path, bool& ok) {
    ok = false;
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name in parentheses may itself contain spaces and ')', so its end is the last
    // ')'; +2 skips ") ".
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // After the command: state is field 3, utime 14 and stime 15 (1-based in proc(5)).
    if (fields.size() < 13) return 0;
    ok = true;
    // fields[0] is field 3, so utime and stime are fields[11] and fields[12]; their sum in clock
    // ticks is divided by ticks per second.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ProcSample read_proc(int pid) {
    ProcSample s;
    if (pid <= 0) return s;
    bool ok = false;
    s.cpu_seconds = stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat", ok);
    if (!ok) return s;
    std::string line;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) s.rss_mb = std::stod(line.substr(6)) / 1024.0;
    s.ok = true;
    return s;
}

// The machine's CPU split from /proc/stat, in ticks: idle (with iowait) and stolen by the host.
struct MachineTicks {
    double idle = 0, steal = 0;
};
// The first line of /proc/stat is the machine-wide cpu line: user, nice, system, idle, iowait,
// irq, softirq, steal. The counts run since boot, so callers take differences between readings.
MachineTicks machine_ticks() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double v[8] = {};
    stat >> cpu;
    for (double& x : v) stat >> x;
    return {v[3] + v[4], v[7]};
}

double own_cpu_seconds() { return read_proc(getpid()).cpu_seconds; }

// One client thread's CPU: a thread near one core delays every answer it reads.
double thread_cpu_seconds(pid_t tid) {
    bool ok = false;
    // Reads the thread's entry under this process's task folder; it exists only while the thread
    // runs.
    return stat_cpu_seconds("/proc/self/task/" + std::to_string(tid) + "/stat", ok);
}

// ---- one browser ----

struct Conn {
    // Empty while closed; exchange opens it lazily and drop empties it.
    std::optional<beast::tcp_stream> stream;
    // Keeps bytes read past one answer for the next answer on the same connection.
    beast::flat_buffer buffer;
    bool in_use = false;
};

// Sockets open towards the server, over all browsers: what the open-file limit has to hold.
std::atomic<long> g_open_conns{0};
std::atomic<long> g_open_conns_max{0};

// Adds delta and raises the maximum. On failure compare_exchange_weak reloads max, so the loop
// ends once the stored maximum is at least now.
void count_open(long delta) {
    long now = g_open_conns.fetch_add(delta) + delta;
    long max = g_open_conns_max.load();
    while (now > max && !g_open_conns_max.compare_exchange_weak(max, now)) {
    }
}

// status 0 means no answer arrived, and failure then says which step failed.
struct Reply {
    unsigned status = 0;  // 0: transport failure
    Clock::time_point head_at;
    std::string body;
    std::string failure;
};

// One per run, shared by all client threads; ack_mutex serializes ack log lines from browsers on
// different threads.
struct Shared {
    Options opt;
    tcp::endpoint endpoint;
    std::string cookie_name;
    Window window;
    Clock::time_point deadline;
    std::mutex ack_mutex;
    std::FILE* ack = nullptr;
};

// Every coroutine of one browser runs on the same single-threaded io_context, so its flags, pool
// and cursors need no lock.
struct Browser {
    int index = 0;
    std::string cookie;  // "name=token"
    std::string channel;
    bool members_open = false;
    bool in_voice = false;
    // Newest message id seen; empty until a chat poll succeeds, so the first poll asks without
    // after.
    std::optional<std::int64_t> last_id;
    std::optional<std::int64_t> mention_cursor;
    std::uint64_t posted = 0;
    // Set while a request of that route runs; the schedules skip a turn instead of stacking
    // requests.
    bool busy[kRouteCount] = {};
    // Like a tab: requests share a few kept-alive connections to the one host and queue for
    // one when all are taken.
    std::vector<std::unique_ptr<Conn>> pool;
    // Timer that waiters sleep on with no expiry; each returned connection cancels it, waking them
    // all to scan the pool again.
    std::unique_ptr<asio::steady_timer> conn_freed;
    std::mt19937_64 rng;
    Stats* stats = nullptr;
};

// Safe to call on a closed connection; the open count drops only when a stream existed.
void drop(Conn& c) {
    if (!c.stream) return;
    c.stream.reset();
    count_open(-1);
}

// Reads until the buffer holds want bytes. While bytes are ready they are taken at once, in
// pieces as large as what is missing, instead of 64 KB per trip through this thread's queue:
// that queue is shared by over a thousand browsers, and its wait would be counted as the
// server's. A tab's network stack does the same on a thread of its own.
asio::awaitable<boost::system::error_code> read_available(Conn& c, std::size_t want) {
    auto& sock = c.stream->socket();
    // read_some on the non-blocking socket returns would_block instead of waiting, and asks only
    // for the bytes still missing.
    while (c.buffer.size() < want) {
        boost::system::error_code ec;
        std::size_t n = sock.read_some(c.buffer.prepare(want - c.buffer.size()), ec);
        c.buffer.commit(n);
        if (!ec) continue;
        // Any error other than "nothing ready" ends the read with that error.
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
        // Nothing ready: wait for the next piece with the request's time-out.
        auto [rec, rn] = co_await c.stream->async_read_some(c.buffer.prepare(want - c.buffer.size()), tuple_awaitable);
        c.buffer.commit(rn);
        // A failed wait, including the request's time-out, ends the read.
        if (rec) co_return rec;
    }
    co_return boost::system::error_code();
}

asio::awaitable<Reply> exchange(Shared& sh, Conn& c, bhttp::request<bhttp::string_body>& req) {
    auto timeout = std::chrono::milliseconds(sh.opt.timeout_ms);
    Reply reply;
    // A dropped connection is reopened here; the buffer is cleared because bytes from the old
    // connection belong to no answer on the new one.
    if (!c.stream) {
        c.stream.emplace(co_await asio::this_coro::executor);
        count_open(1);
        c.buffer.clear();
        // The time-out also bounds the connect.
        c.stream->expires_after(timeout);
        auto [ec] = co_await c.stream->async_connect(sh.endpoint, tuple_awaitable);
        if (ec) {
            drop(c);
            reply.failure = "connect: " + ec.message();
            co_return reply;
        }
        c.stream->socket().set_option(tcp::no_delay(true));
        // Non-blocking mode lets read_available try synchronous reads first; the asynchronous
        // operations still work on the socket.
        c.stream->socket().non_blocking(true);
    }
    // One deadline, started here, covers the write and every read that follows for this request.
    c.stream->expires_after(timeout);
    auto [wec, wn] = co_await bhttp::async_write(*c.stream, req, tuple_awaitable);
    (void)wn;
    if (wec) {
        drop(c);
        reply.failure = "write: " + wec.message();
        co_return reply;
    }
    bhttp::response_parser<bhttp::string_body> parser;
    // Answers up to 64 MB are accepted.
    parser.body_limit(64 * 1024 * 1024);
    auto [hec, hn] = co_await bhttp::async_read_header(*c.stream, c.buffer, parser, tuple_awaitable);
    (void)hn;
    // Taken right after the header read, even a failed one; record uses it only when an answer
    // arrived.
    reply.head_at = Clock::now();
    // With a known length, read_available first gathers the whole body into the buffer; async_read
    // then parses it from there. Answers without a length go through async_read alone.
    if (!hec && parser.content_length() && !parser.is_done())
        hec = co_await read_available(c, static_cast<std::size_t>(*parser.content_length()));
    // A header or body error skips async_read and is reported as the read failure.
    auto [rec, rn] = hec ? std::tuple(hec, std::size_t{0})
                         : co_await bhttp::async_read(*c.stream, c.buffer, parser, tuple_awaitable);
    (void)rn;
    if (rec) {
        drop(c);
        reply.failure = "read: " + rec.message();
        co_return reply;
    }
    auto res = parser.release();
    reply.status = res.result_int();
    reply.body = std::move(res.body());
    // An answer that does not keep the connection alive closes it, and the next exchange
    // reconnects.
    if (!res.keep_alive()) drop(c);
    co_return reply;
}

// One exchange on a free connection of the browser's pool, opening one while under the limit,
// else waiting for one to come free. The wait counts in the latency, as in a browser.
asio::awaitable<Reply> fetch(Shared& sh, Browser& b, bhttp::request<bhttp::string_body>& req) {
    Conn* c = nullptr;
    for (;;) {
        for (auto& p : b.pool)
            if (!p->in_use) {
                c = p.get();
                break;
            }
        // Below the per-browser limit, a new connection is added instead of waiting.
        if (!c && static_cast<int>(b.pool.size()) < sh.opt.conns_per_browser) {
            b.pool.push_back(std::make_unique<Conn>());
            c = b.pool.back().get();
        }
        if (c) break;
        if (!b.conn_freed) b.conn_freed = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
        // No expiry: the wait ends only when another request of this browser returns a connection
        // and cancels the timer; the loop then rescans.
        b.conn_freed->expires_at(Clock::time_point::max());
        co_await b.conn_freed->async_wait(tuple_awaitable);
    }
    // Marked before the first suspension, so this browser's other coroutines skip it meanwhile.
    c->in_use = true;
    auto reply = co_await exchange(sh, *c, req);
    c->in_use = false;
    if (b.conn_freed) b.conn_freed->cancel();
    co_return reply;
}

bhttp::request<bhttp::string_body> make_request(const Shared& sh, const Browser& b, bhttp::verb verb,
                                                std::string target, std::string body = {}) {
    // 11 is HTTP/1.1.
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.set(bhttp::field::host, sh.opt.host + ":" + std::to_string(sh.opt.port));
    // Browsers without a session, as during registration, send no Cookie header.
    if (!b.cookie.empty()) req.set(bhttp::field::cookie, b.cookie);
    if (verb == bhttp::verb::post) {
        req.set(bhttp::field::content_type, "application/json");
        req.body() = std::move(body);
        // Sets Content-Length from the body.
        req.prepare_payload();
    }
    return req;
}

// Parses the integer right after the first or last occurrence of key. With last, a body holding
// {"id":41 and then {"id":42 gives 42. There is no value when the key is missing or no digits
// follow.
std::optional<std::int64_t> number_after(std::string_view body, std::string_view key, bool last) {
    auto at = last ? body.rfind(key) : body.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* p = body.data() + at + key.size();
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (end == p) return std::nullopt;
    return v;
}

// Answers inside JSON strings escape every quote, so {"id": only ever opens a record.
constexpr std::string_view kIdKey = "{\"id\":";

void record(Shared& sh, Browser& b, Route r, Clock::time_point started, const Reply& reply, unsigned expected) {
    // Requests started outside the window leave no trace in any statistic.
    if (!sh.window.counts(started)) return;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    // The second of the window the request started in: started 2.7 s after measure_from gives 2.
    const auto second = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(started - sh.window.measure_from).count());
    if (b.stats->second_max.size() <= second) {
        b.stats->second_max.resize(second + 1);
        b.stats->second_slow.resize(second + 1);
    }
    b.stats->second_max[second] = std::max<std::uint32_t>(b.stats->second_max[second], static_cast<std::uint32_t>(us));
    if (us > 50000) b.stats->second_slow[second]++;
    // Capped to fit 32 bits.
    b.stats->micros[r].push_back(static_cast<std::uint32_t>(std::min<long long>(us, 0xffffffffLL)));
    // Pushed in the same order as micros, so entry k of both describes the same request; capped at
    // 65535.
    b.stats->started_second[r].push_back(static_cast<std::uint16_t>(std::min<std::size_t>(second, 0xffff)));
    // A head time exists only when an answer arrived.
    if (reply.status) {
        auto head_us = std::chrono::duration_cast<std::chrono::microseconds>(reply.head_at - started).count();
        b.stats->head_micros[r].push_back(static_cast<std::uint32_t>(std::min<long long>(head_us, 0xffffffffLL)));
    }
    if (reply.status != expected) {
        b.stats->errors[r]++;
        std::string kind = std::string(kRouteNames[r]) + ": " +
                           (reply.status ? std::to_string(reply.status) + " " + reply.body.substr(0, 80)
                                         : reply.failure);
        b.stats->error_kinds[kind]++;
    }
}

asio::awaitable<void> chat_poll(Shared& sh, Browser& b) {
    std::string target = "/api/messages?channel=" + b.channel;
    // after is sent only once a cursor exists.
    if (b.last_id) target += "&after=" + std::to_string(*b.last_id);
    auto req = make_request(sh, b, bhttp::verb::get, target);
    auto started = Clock::now();
    auto reply = co_await fetch(sh, b, req);
    record(sh, b, kChat, started, reply, 200);
    // The cursor becomes the last record's id; an empty first page sets it to 0, so later polls
    // ask after=0.
    if (reply.status == 200) {
        if (auto id = number_after(reply.body, kIdKey, true)) b.last_id = id;
        else if (!b.last_id) b.last_id = 0;
    }
}

asio::awaitable<void> mention_poll(Shared& sh, Browser& b) {
    std::string target = "/api/mentions";
    if (b.mention_cursor) target += "?after=" + std::to_string(*b.mention_cursor);
    auto req = make_request(sh, b, bhttp::verb::get, target);
    auto started = Clock::now();
    auto reply = co_await fetch(sh, b, req);
    record(sh, b, kMentions, started, reply, 200);
    if (reply.status == 200)
        if (auto c = number_after(reply.body, "{\"cursor\":", false)) b.mention_cursor = c;
}

asio::awaitable<void> plain_poll(Shared& sh, Browser& b, Route r, std::string target) {
    auto req = make_request(sh, b, bhttp::verb::get, std::move(target));
    auto started = Clock::now();
    auto reply = co_await fetch(sh, b, req);
    record(sh, b, r, started, reply, 200);
}

asio::awaitable<Reply> post_one(Shared& sh, Browser& b) {
    bool mention = sh.opt.mention_share > 0 &&
                   std::uniform_real_distribution<double>(0, 1)(b.rng) < sh.opt.mention_share;
    // "load <browser>-<count>" is distinct for every post, so ack log lines can be matched to the
    // messages stored.
    std::string text = "load " + std::to_string(b.index) + "-" + std::to_string(++b.posted) +
                       (mention ? " @everyone" : "");
    std::string body = "{\"text\":\"" + text + "\",\"channel\":\"" + b.channel + "\"}";
    auto req = make_request(sh, b, bhttp::verb::post, "/api/messages", std::move(body));
    auto started = Clock::now();
    auto reply = co_await fetch(sh, b, req);
    record(sh, b, kPost, started, reply, 201);
    // Logged only when an ack file is open and the answer carries an id.
    if (reply.status == 201 && sh.ack) {
        if (auto id = number_after(reply.body, kIdKey, false)) {
            std::lock_guard lock(sh.ack_mutex);
            std::fprintf(sh.ack, "%lld\t%s\n", static_cast<long long>(*id), text.c_str());
        }
    }
    co_return reply;
}

// Runs fire() every period from a random phase, skipping a turn while the last one runs.
asio::awaitable<void> every(Shared& sh, Browser& b, Route r, std::chrono::milliseconds period,
                            std::function<asio::awaitable<void>()> fire) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A uniform random phase in [0, period) spreads the browsers' polls over the period instead of
    // firing them together.
    auto phase = std::chrono::milliseconds(std::uniform_int_distribution<long long>(0, period.count() - 1)(b.rng));
    auto next = Clock::now() + phase;
    // Turns stop at the deadline; requests already in flight still run to their end.
    while (next < sh.deadline) {
        timer.expires_at(next);
        co_await timer.async_wait(tuple_awaitable);
        if (b.busy[r]) {
            // Skips count only inside the window.
            if (sh.window.counts(Clock::now())) b.stats->skipped[r]++;
        } else {
            b.busy[r] = true;
            // Fired detached, so the timer keeps its schedule even when one request takes longer
            // than the period.
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [&b, r, fire]() -> asio::awaitable<void> {
                    co_await fire();
                    b.busy[r] = false;
                },
                asio::detached);
        }
        // The next turn is set from the schedule, not from when the wait ended, so turns do not
        // drift; turns already due fire at once.
        next += period;
    }
}

// Messages at exponentially spaced times, one browser's mean apart.
asio::awaitable<void> poster(Shared& sh, Browser& b) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Rate 1/mean: with 60 s the gaps between posts average 60 s, as in a Poisson process.
    std::exponential_distribution<double> gap(1.0 / sh.opt.post_every_s);
    auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(b.rng)));
    while (next < sh.deadline) {
        timer.expires_at(next);
        co_await timer.async_wait(tuple_awaitable);
        if (b.busy[kPost]) {
            if (sh.window.counts(Clock::now())) b.stats->skipped[kPost]++;
        } else {
            b.busy[kPost] = true;
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [&sh, &b]() -> asio::awaitable<void> {
                    co_await post_one(sh, b);
                    b.busy[kPost] = false;
                },
                asio::detached);
        }
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(b.rng)));
    }
}

// Posts the next message as soon as the previous answer arrives; only a failed answer waits 50 ms.
asio::awaitable<void> closed_loop_poster(Shared& sh, Browser& b) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (Clock::now() < sh.deadline) {
        auto reply = co_await post_one(sh, b);
        if (reply.status != 201) {
            // A server that is down is retried, not hammered.
            timer.expires_after(50ms);
            co_await timer.async_wait(tuple_awaitable);
        }
    }
}

// Sits down in one of the seeded voice channels; the voice poll then keeps the seat.
asio::awaitable<void> join_voice(Shared& sh, Browser& b) {
    static const char* const kSeeded[] = {"lobby", "team", "afk"};
    // The browser index modulo 3 picks the channel.
    std::string body = std::string("{\"channel\":\"") + kSeeded[b.index % 3] + "\"}";
    auto req = make_request(sh, b, bhttp::verb::post, "/api/voice", std::move(body));
    auto started = Clock::now();
    auto reply = co_await fetch(sh, b, req);
    record(sh, b, kVoiceJoin, started, reply, 200);
    // Joins run at start, usually inside the warm-up, so a failure is printed here; record counts
    // it only when it started inside the window.
    if (reply.status != 200)
        std::fprintf(stderr, "voice join of browser %d: %u %s\n", b.index, reply.status, reply.failure.c_str());
}

// Spawns one coroutine per enabled schedule on the browser's context; none runs until its thread
// calls run().
void start_browser(Shared& sh, Browser& b, asio::io_context& ioc) {
    const auto& o = sh.opt;
    if (o.post_clients > 0) {
        asio::co_spawn(ioc, closed_loop_poster(sh, b), asio::detached);
        return;
    }
    if (o.chat_ms > 0)
        asio::co_spawn(ioc, every(sh, b, kChat, std::chrono::milliseconds(o.chat_ms),
                                  [&sh, &b] { return chat_poll(sh, b); }), asio::detached);
    if (o.mention_ms > 0)
        asio::co_spawn(ioc, every(sh, b, kMentions, std::chrono::milliseconds(o.mention_ms),
                                  [&sh, &b] { return mention_poll(sh, b); }), asio::detached);
    if (o.members_ms > 0 && b.members_open)
        asio::co_spawn(ioc, every(sh, b, kMembers, std::chrono::milliseconds(o.members_ms),
                                  [&sh, &b] { return plain_poll(sh, b, kMembers, "/api/members"); }),
                       asio::detached);
    // Rights reads hit the same /api/members as the open member list but are counted as their own
    // route.
    if (o.rights_ms > 0)
        asio::co_spawn(ioc, every(sh, b, kRights, std::chrono::milliseconds(o.rights_ms),
                                  [&sh, &b] { return plain_poll(sh, b, kRights, "/api/members"); }),
                       asio::detached);
    // The join is spawned beside the voice poll and is not waited for, so early voice polls may
    // come before the seat is taken.
    if (o.voice_ms > 0 && b.in_voice)
        asio::co_spawn(ioc, join_voice(sh, b), asio::detached);
    if (o.voice_ms > 0)
        asio::co_spawn(ioc, every(sh, b, kVoice, std::chrono::milliseconds(o.voice_ms),
                                  [&sh, &b] { return plain_poll(sh, b, kVoice, "/api/voice"); }),
                       asio::detached);
    if (o.health_ms > 0)
        asio::co_spawn(ioc, every(sh, b, kHealth, std::chrono::milliseconds(o.health_ms),
                                  [&sh, &b] { return plain_poll(sh, b, kHealth, "/api/health"); }),
                       asio::detached);
    if (o.post_every_s > 0) asio::co_spawn(ioc, poster(sh, b), asio::detached);
}

// ---- sessions ----

std::vector<std::string> read_tokens(const std::string& path, int want) {
    std::ifstream in(path);
    std::vector<std::string> tokens;
    std::string id, token;
    while ((int)tokens.size() < want && in >> id >> token) tokens.push_back(token);
    return tokens;
}

// Registers through the API; the server has two password permits, so 429 is retried.
std::vector<std::string> register_accounts(Shared& sh, int count) {
    // Two worker threads, each with its own io_context and one connection, take indices from next;
    // tokens[i] is written only by the worker that took i.
    std::vector<std::string> tokens(count);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        asio::io_context ioc;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                Browser b;
                Conn c;
                asio::steady_timer timer(co_await asio::this_coro::executor);
                long stamp = static_cast<long>(std::time(nullptr));
                // Every worker stops taking indices once any of them has failed.
                for (int i; (i = next++) < count && !failed;) {
                    std::string body = "{\"name\":\"load" + std::to_string(stamp % 100000) + "_" + std::to_string(i) +
                                       "\",\"password\":\"load-password-" + std::to_string(i) + "\"}";
                    // A 429 is retried after 5 ms, up to 1000 times.
                    for (int attempt = 0;; ++attempt) {
                        auto req = make_request(sh, b, bhttp::verb::post, "/api/account/register", body);
                        if (!c.stream) {
                            c.stream.emplace(co_await asio::this_coro::executor);
                            auto [cec] = co_await c.stream->async_connect(sh.endpoint, tuple_awaitable);
                            // A failed connect ends the registration for all workers.
                            if (cec) { c.stream.reset(); failed = true; break; }
                        }
                        c.stream->expires_after(30s);
                        auto [wec, wn] = co_await bhttp::async_write(*c.stream, req, tuple_awaitable);
                        (void)wn;
                        bhttp::response<bhttp::string_body> res;
                        auto [rec, rn] = co_await bhttp::async_read(*c.stream, c.buffer, res, tuple_awaitable);
                        (void)rn;
                        if (wec || rec) { c.stream.reset(); c.buffer.clear(); failed = true; break; }
                        if (res.result_int() == 429 && attempt < 1000) {
                            timer.expires_after(5ms);
                            co_await timer.async_wait(tuple_awaitable);
                            continue;
                        }
                        if (res.result_int() != 200) {
                            std::fprintf(stderr, "register: %u %s\n", res.result_int(), res.body().c_str());
                            failed = true;
                            break;
                        }
                        auto set = res[bhttp::field::set_cookie];
                        std::string v(set.data(), set.size());
                        auto eq = v.find('='), semi = v.find(';');
                        // The token lies between the first '=' and the first ';': "name=abc;
                        // Path=/" gives "abc"; without a ';' the rest of the header is taken.
                        tokens[i] = v.substr(eq + 1, semi - eq - 1);
                        break;
                    }
                }
            },
            asio::detached);
        ioc.run();
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; ++t) ts.emplace_back(worker);
    for (auto& t : ts) t.join();
    // Any failure returns no tokens, and main then reports too few sessions.
    if (failed) return {};
    return tokens;
}

// ---- the plain SQLite baseline ----

double run_baseline(const Options& o) {
    // Removes the file and its journal, WAL and shared-memory files, so each baseline starts from
    // an empty database.
    std::remove(o.baseline_db.c_str());
    std::remove((o.baseline_db + "-journal").c_str());
    std::remove((o.baseline_db + "-wal").c_str());
    std::remove((o.baseline_db + "-shm").c_str());
    std::string error;
    marovale::db::configure_sqlite();
    auto conn = marovale::db::open_database(o.baseline_db, error);
    if (!conn) {
        std::fprintf(stderr, "baseline: %s\n", error.c_str());
        std::exit(1);
    }
    std::string pragmas = "PRAGMA journal_mode=" + o.baseline_journal + "; PRAGMA synchronous=FULL;";
    if (!conn->exec_quiet(pragmas, error)) {
        std::fprintf(stderr, "baseline: %s\n", error.c_str());
        std::exit(1);
    }
    sqlite3_stmt* stmt = nullptr;
    // Each step runs outside any transaction and so commits on its own: one commit, synced with
    // FULL, per row.
    sqlite3_prepare_v2(conn->raw(),
                       "INSERT INTO messages (channel, name, text, reply_to, account_id, mention_everyone) "
                       "VALUES ('general', 'baseline', ?1, NULL, NULL, 0)",
                       -1, &stmt, nullptr);
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.baseline_s));
    long rows = 0;
    while (Clock::now() < end) {
        std::string text = "baseline " + std::to_string(rows);
        sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            std::fprintf(stderr, "baseline: %s\n", sqlite3_errmsg(conn->raw()));
            std::exit(1);
        }
        sqlite3_reset(stmt);
        ++rows;
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(stmt);
    // Rows per second of the measured loop.
    return rows / secs;
}

double percentile(const std::vector<std::uint32_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    // Nearest rank: index ceil(q·n)−1, clamped to the list; with 200 samples p50 is index 99. The
    // result is in ms.
    auto idx = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size()))) ;
    if (idx > 0) --idx;
    return sorted[std::min(idx, sorted.size() - 1)] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);

    // The baseline runs before any load, so the two do not compete for the disk.
    double baseline_rps = 0;
    if (!o.baseline_db.empty()) {
        baseline_rps = run_baseline(o);
        std::printf("baseline: plain SQLite INSERT loop, one transaction per row, journal_mode=%s, synchronous=FULL: "
                    "%.0f rows/s\n",
                    o.baseline_journal.c_str(), baseline_rps);
        std::fflush(stdout);
    }

    Shared sh;
    sh.opt = o;
    sh.endpoint = tcp::endpoint(asio::ip::make_address(o.host), o.port);
    // The cookie name includes the port.
    sh.cookie_name = "marovale_session_" + std::to_string(o.port);

    std::vector<std::string> tokens;
    // A tokens file takes precedence over --register; with neither there are no sessions, and the
    // check below exits with status 1.
    if (!o.tokens_file.empty()) tokens = read_tokens(o.tokens_file, o.browsers);
    else if (o.do_register) tokens = register_accounts(sh, o.browsers);
    if ((int)tokens.size() < o.browsers) {
        std::fprintf(stderr, "need %d sessions, have %zu (use --tokens or --register)\n", o.browsers, tokens.size());
        return 1;
    }
    if (!o.ack_log.empty()) {
        sh.ack = std::fopen(o.ack_log.c_str(), "w");
        if (!sh.ack) {
            std::perror("ack log");
            return 1;
        }
    }

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<Stats> stats(o.threads);
    // One single-threaded context per client thread; browsers are dealt to them by index modulo
    // the thread count.
    for (int t = 0; t < o.threads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));

    auto now = Clock::now();
    auto secs = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    // The window opens after the warm-up, and the schedules stop at its end.
    sh.window.measure_from = now + secs(o.warmup_s);
    sh.window.measure_until = sh.window.measure_from + secs(o.duration_s);
    sh.deadline = sh.window.measure_until;

    std::vector<std::unique_ptr<Browser>> browsers;
    // Fixed seed: with the same options the browsers' phases, post times and mention draws repeat
    // from run to run.
    std::mt19937_64 seed_rng(12345);
    // 1/share rounded, at least 1: 0.1 gives every 10th browser and 0.3 every 3rd.
    int members_every = o.members_share > 0 ? std::max(1, static_cast<int>(std::lround(1.0 / o.members_share))) : 0;
    int voice_every = o.voice_share > 0 ? std::max(1, static_cast<int>(std::lround(1.0 / o.voice_share))) : 0;
    for (int i = 0; i < o.browsers; ++i) {
        auto b = std::make_unique<Browser>();
        b->index = i;
        b->cookie = sh.cookie_name + "=" + tokens[i];
        b->channel = o.channels[i % o.channels.size()];
        b->members_open = members_every > 0 && i % members_every == 0;
        b->in_voice = voice_every > 0 && i % voice_every == 0;
        b->rng.seed(seed_rng());
        // Stats are dealt out by the same index modulo as the contexts, so each Stats is written
        // by one thread only.
        b->stats = &stats[i % o.threads];
        start_browser(sh, *b, *contexts[i % o.threads]);
        browsers.push_back(std::move(b));
    }

    // Server readings at the window's edges, RSS every second in between.
    std::atomic<bool> sampling{true};
    ProcSample first, last;
    double rss_max = 0;
    double client_cpu_first = 0, client_cpu_last = 0;
    // Written by each client thread as it starts and read by the sampler, hence atomic.
    std::vector<std::atomic<pid_t>> client_tids(o.threads);
    std::vector<double> thread_cpu_first(o.threads), thread_cpu_last(o.threads);
    std::vector<MachineTicks> machine_seconds;
    Clock::time_point first_at, last_at;
    std::thread sampler([&] {
        std::this_thread::sleep_until(sh.window.measure_from);
        first = read_proc(o.server_pid);
        client_cpu_first = own_cpu_seconds();
        for (int t = 0; t < o.threads; ++t) thread_cpu_first[t] = thread_cpu_seconds(client_tids[t]);
        first_at = Clock::now();
        // The machine's counters at the window start; each loop turn stores the difference since
        // the previous reading.
        auto ticks = machine_ticks();
        // The first turn reads again at once, so machine_seconds[0] covers almost no time and
        // reading i+1 covers second i.
        while (sampling && Clock::now() < sh.window.measure_until) {
            auto s = read_proc(o.server_pid);
            rss_max = std::max(rss_max, s.rss_mb);
            auto now_ticks = machine_ticks();
            machine_seconds.push_back({now_ticks.idle - ticks.idle, now_ticks.steal - ticks.steal});
            ticks = now_ticks;
            // Sleeps at most until the window's end.
            std::this_thread::sleep_for(std::min<Clock::duration>(1s, sh.window.measure_until - Clock::now()));
        }
        last = read_proc(o.server_pid);
        client_cpu_last = own_cpu_seconds();
        last_at = Clock::now();
        // The final RSS counts toward the maximum too.
        rss_max = std::max(rss_max, last.rss_mb);
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t)
        threads.emplace_back([&, t] {
            client_tids[t] = gettid();
            // Returns once all of the context's coroutines have ended: the schedules stop at the
            // deadline and the last requests finish or time out.
            contexts[t]->run();
            // Read by the thread itself: once it has ended its task entry is gone.
            thread_cpu_last[t] = thread_cpu_seconds(client_tids[t]);
        });
    for (auto& t : threads) t.join();
    // Stops the sampler early when every client thread ended before the window did.
    sampling = false;
    sampler.join();
    // Closed only after every post has finished.
    if (sh.ack) std::fclose(sh.ack);

    // Per-thread lists are appended whole, so micros and started_second stay paired entry by
    // entry.
    Stats all;
    for (auto& s : stats) {
        for (int r = 0; r < kRouteCount; ++r) {
            all.micros[r].insert(all.micros[r].end(), s.micros[r].begin(), s.micros[r].end());
            all.head_micros[r].insert(all.head_micros[r].end(), s.head_micros[r].begin(), s.head_micros[r].end());
            all.started_second[r].insert(all.started_second[r].end(), s.started_second[r].begin(),
                                         s.started_second[r].end());
            all.errors[r] += s.errors[r];
            all.skipped[r] += s.skipped[r];
        }
        for (auto& [k, v] : s.error_kinds) all.error_kinds[k] += v;
        // The per-second lists grow to the longest any thread recorded.
        if (all.second_max.size() < s.second_max.size()) {
            all.second_max.resize(s.second_max.size());
            all.second_slow.resize(s.second_max.size());
        }
        for (std::size_t i = 0; i < s.second_max.size(); ++i) {
            all.second_max[i] = std::max(all.second_max[i], s.second_max[i]);
            all.second_slow[i] += s.second_slow[i];
        }
    }

    // The same answers without those started in a second when the host took half a core or
    // more from this machine: what the server does when it has the machine. Shown beside the
    // whole figures, never instead of them.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<std::uint32_t> quiet[kRouteCount];
    std::size_t stolen_seconds = 0;
    // Needs more than the near-empty first reading and one full second.
    if (machine_seconds.size() > 2) {
        // The sampler reads once at the window's start, then once a second: reading i+1 covers second i.
        auto stolen_in = [&](std::size_t second) {
            // Steal ticks divided by ticks per second give the cores the host took during that
            // second.
            return second + 1 < machine_seconds.size() && machine_seconds[second + 1].steal / tick >= 0.5;
        };
        for (std::size_t i = 0; i + 1 < machine_seconds.size(); ++i) stolen_seconds += stolen_in(i);
        for (int r = 0; r < kRouteCount; ++r)
            for (std::size_t k = 0; k < all.micros[r].size(); ++k)
                if (!stolen_in(all.started_second[r][k])) quiet[r].push_back(all.micros[r][k]);
    }

    std::printf("browsers %d, %s, measured %.0f s after %.0f s warm-up, %d client threads\n", o.browsers,
                o.post_clients ? "closed-loop posting" : "client schedule", o.duration_s, o.warmup_s, o.threads);
    std::printf("%-20s %9s %9s %8s %8s %8s %8s %7s %7s\n", "route", "requests", "rps", "p50 ms", "p99 ms", "p999 ms",
                "max ms", "errors", "skipped");
    double worst_poll_p99 = 0;
    double worst_route_p99 = 0;
    std::uint64_t total_errors = 0;
    double post_rps = 0;
    for (int r = 0; r < kRouteCount; ++r) {
        auto& v = all.micros[r];
        if (v.empty() && !all.errors[r]) continue;
        std::sort(v.begin(), v.end());
        // Requests per second of the configured duration, failed answers included.
        double rps = static_cast<double>(v.size()) / o.duration_s;
        double p99 = percentile(v, 0.99);
        // Posts and voice joins are left out of the worst poll p99 but kept in the worst route
        // p99.
        if (r != kPost && r != kVoiceJoin) worst_poll_p99 = std::max(worst_poll_p99, p99);
        worst_route_p99 = std::max(worst_route_p99, p99);
        // Counts only successful posts: all recorded posts minus those with a different status.
        if (r == kPost) post_rps = static_cast<double>(v.size() - all.errors[r]) / o.duration_s;
        total_errors += all.errors[r];
        std::printf("%-20s %9zu %9.1f %8.2f %8.2f %8.2f %8.2f %7llu %7llu\n", kRouteNames[r], v.size(), rps,
                    percentile(v, 0.50), p99, percentile(v, 0.999), v.empty() ? 0.0 : v.back() / 1000.0,
                    static_cast<unsigned long long>(all.errors[r]), static_cast<unsigned long long>(all.skipped[r]));
    }
    std::printf("%-20s %8s %8s %8s   (request sent until the answer's head arrived)\n", "head only", "p50 ms",
                "p99 ms", "p999 ms");
    for (int r = 0; r < kRouteCount; ++r) {
        auto& v = all.head_micros[r];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        std::printf("%-20s %8.2f %8.2f %8.2f\n", kRouteNames[r], percentile(v, 0.50), percentile(v, 0.99),
                    percentile(v, 0.999));
    }
    double quiet_worst_route_p99 = 0;
    // The quiet table is printed only when at least one second was stolen.
    if (stolen_seconds) {
        std::printf("%-20s %8s %8s %8s   (without the %zu seconds the host stole >= 0.5 cores in)\n", "quiet seconds",
                    "p50 ms", "p99 ms", "p999 ms", stolen_seconds);
        for (int r = 0; r < kRouteCount; ++r) {
            auto& v = quiet[r];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            quiet_worst_route_p99 = std::max(quiet_worst_route_p99, percentile(v, 0.99));
            std::printf("%-20s %8.2f %8.2f %8.2f\n", kRouteNames[r], percentile(v, 0.50), percentile(v, 0.99),
                        percentile(v, 0.999));
        }
    }
    // Where the tail sits in time: a few bad seconds, or spread over all of them.
    for (std::size_t i = 0; i < all.second_max.size(); ++i) {
        // Only seconds whose slowest answer took at least 50 ms are listed.
        if (all.second_max[i] < 50000) continue;
        std::printf("  second %3zu: slowest %7.1f ms, %5u answers over 50 ms", i, all.second_max[i] / 1000.0,
                    all.second_slow[i]);
        // The sampler reads once at the window's start, then once a second: reading i+1 covers second i.
        if (i + 1 < machine_seconds.size())
            std::printf(", machine idle %.1f cores, stolen %.2f", machine_seconds[i + 1].idle / tick,
                        machine_seconds[i + 1].steal / tick);
        std::printf("\n");
    }
    if (machine_seconds.size() > 2) {
        std::vector<double> stolen;
        // Starts at 1 to skip the near-empty first reading.
        for (std::size_t i = 1; i < machine_seconds.size(); ++i) stolen.push_back(machine_seconds[i].steal / tick);
        std::sort(stolen.begin(), stolen.end());
        std::size_t over = std::count_if(stolen.begin(), stolen.end(), [](double c) { return c >= 0.5; });
        std::printf("machine: cores stolen by the host per second: median %.2f, max %.2f, %zu of %zu seconds >= 0.5\n",
                    stolen[stolen.size() / 2], stolen.back(), over, stolen.size());
    }
    for (auto& [k, v] : all.error_kinds) std::printf("  error x%llu: %s\n", static_cast<unsigned long long>(v), k.c_str());
    // Measured between the sampler's first and last readings.
    double wall = std::chrono::duration<double>(last_at - first_at).count();
    double server_cores = 0;
    if (first.ok && last.ok && wall > 0) {
        // CPU seconds used by the server during the window, divided by its length, give average
        // cores.
        server_cores = (last.cpu_seconds - first.cpu_seconds) / wall;
        std::printf("server: %.2f cores average, RSS %.1f MB at the end, %.1f MB at most\n", server_cores, last.rss_mb,
                    rss_max);
    }
    std::printf("connections to the server: %ld at most, %.2f per browser (limit %d)\n", g_open_conns_max.load(),
                static_cast<double>(g_open_conns_max.load()) / o.browsers, o.conns_per_browser);
    if (wall > 0) {
        double busiest = 0;
        // A thread's first reading is at the window start and its last when it ended, so the
        // figure covers until that thread ended.
        for (int t = 0; t < o.threads; ++t) busiest = std::max(busiest, thread_cpu_last[t] - thread_cpu_first[t]);
        std::printf("client: %.2f cores average, its busiest thread %.2f of a core (until it ended)\n",
                    (client_cpu_last - client_cpu_first) / wall, busiest / wall);
    }
    if (baseline_rps > 0 && post_rps > 0)
        std::printf("posts %.0f/s against the plain INSERT loop's %.0f/s: ratio %.2f\n", post_rps, baseline_rps,
                    post_rps / baseline_rps);
    // Prints one line of key=value pairs with the run's main figures; the quiet p99 is added only
    // when some second was stolen.
    std::printf("SUMMARY browsers=%d worst_poll_p99_ms=%.2f worst_route_p99_ms=%.2f errors=%llu post_rps=%.1f "
                "server_cores=%.2f server_rss_max_mb=%.1f",
                o.browsers, worst_poll_p99, worst_route_p99, static_cast<unsigned long long>(total_errors), post_rps,
                server_cores, rss_max);
    if (stolen_seconds) std::printf(" quiet_worst_route_p99_ms=%.2f", quiet_worst_route_p99);
    std::printf("\n");
    return 0;
}
