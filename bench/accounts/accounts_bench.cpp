// Logins per second with N concurrent clients, and GET /api/health latency while eight
// clients log in without pause: password work must never hold up the I/O threads.
//
//   accounts-bench [seconds-per-run] [samples]
//
// Starts its own server on a free loopback port in a temporary folder and stops it at the end.

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/accounts.hpp"
#include "tests/support/server_process.hpp"

using namespace marovale::test;
using Clock = std::chrono::steady_clock;

namespace {

// The one account every login thread signs in as; main registers it once before the first run.
const std::string kName = "bencher";
const std::string kPassword = "bench-password";

// Per-thread tally: ok counts 200 answers, busy counts 429 answers, and other counts everything
// else, including a missing reply (status 0).
struct LoginCounts {
    long ok = 0, busy = 0, other = 0;
};

// n threads log in back to back for the given time, each on its own kept-alive connection
// as a browser would hold it.
LoginCounts login_storm(std::uint16_t port, int n, std::chrono::milliseconds length, std::atomic<bool>* stop = nullptr) {
    // One tally per thread, each written only by its own thread, so no locking is needed; they are
    // summed after every thread has joined.
    std::vector<LoginCounts> counts(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    auto end = Clock::now() + length;
    std::string body = "{\"name\":" + json_text(kName) + ",\"password\":" + json_text(kPassword) + "}";
    std::string req = "POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            auto& c = counts[static_cast<std::size_t>(i)];
            std::unique_ptr<RawClient> client;
            // With a stop flag the length is ignored and each thread runs until the flag is set;
            // main passes an empty length together with the flag.
            while (stop ? !stop->load() : Clock::now() < end) {
                // A connection is opened lazily and kept across logins; it is replaced only after
                // a failed read or an answer that says it closes.
                if (!client) client = std::make_unique<RawClient>(port);
                client->send(req);
                auto reply = client->read_reply();
                // A missing reply becomes status 0, so it lands in the other count.
                int status = reply ? reply->status : 0;
                if (!reply || reply->header("connection") == "close") client.reset();
                if (status == 200) ++c.ok;
                else if (status == 429) ++c.busy;
                else ++c.other;
            }
        });
    for (auto& t : threads) t.join();
    LoginCounts total;
    for (auto& c : counts) total.ok += c.ok, total.busy += c.busy, total.other += c.other;
    return total;
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
    long failures = 0;
};

// Health requests on one kept-alive connection, a millisecond apart.
Latency health_latency(std::uint16_t port, int samples) {
    // Only successful round trips are kept as samples; failures are counted instead.
    std::vector<double> micros;
    Latency out;
    RawClient client(port);
    const std::string req = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int i = 0; i < samples; ++i) {
        auto t0 = Clock::now();
        client.send(req);
        auto reply = client.read_reply();
        auto t1 = Clock::now();
        // A failed request skips the 1 ms pause and goes straight on to the next sample.
        if (!reply || reply->status != 200) {
            ++out.failures;
            continue;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If every sample failed, the percentiles stay 0 and only failures is set.
    if (micros.empty()) return out;
    std::sort(micros.begin(), micros.end());
    // Picks the sorted sample at index floor(q·n), clamped to the last one; with 2000 samples p50
    // is index 1000 and p99 is index 1980.
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    out.p50 = at(0.50) / 1000.0;
    out.p99 = at(0.99) / 1000.0;
    out.max = micros.back() / 1000.0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 3 seconds per run and 2000 health samples.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    int samples = argc > 2 ? std::atoi(argv[2]) : 2000;

    TempDir dir;
    ServerProcess server(dir.path + "/data");
    if (!server.ready()) {
        std::fprintf(stderr, "server did not start: %s\n", server.stderr_text().c_str());
        return 1;
    }
    std::uint16_t port = server.port();
    // The account must exist before any login run, or every login would count as other.
    register_account(port, kName, kPassword);
    std::printf("server on 127.0.0.1:%u, %u hardware threads\n", port, std::thread::hardware_concurrency());

    std::printf("\nlogins with N concurrent clients (%d s each)\n", seconds);
    std::printf("%8s %12s %12s %8s\n", "clients", "logins/s", "429/s", "other");
    for (int n : {1, 2, 4, 8, 16}) {
        auto c = login_storm(port, n, std::chrono::seconds(seconds));
        // Rates divide by the requested run length, not by the measured wall time.
        std::printf("%8d %12.1f %12.1f %8ld\n", n, c.ok / double(seconds), c.busy / double(seconds), c.other);
    }

    auto idle = health_latency(port, samples);
    std::printf("\nGET /api/health, idle server (%d samples): p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", samples,
                idle.p50, idle.p99, idle.max);

    std::atomic<bool> stop{false};
    LoginCounts storm;
    auto storm_start = Clock::now();
    // Eight login threads run in the background until stop is set, so the storm lasts exactly as
    // long as the busy health sampling.
    std::thread load([&] { storm = login_storm(port, 8, {}, &stop); });
    // Gives the storm threads time to connect and reach full load before latency is sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto busy = health_latency(port, samples);
    stop = true;
    load.join();
    // The span runs from just before the storm started until it joined, so it includes the 300 ms
    // lead-in.
    double span = std::chrono::duration<double>(Clock::now() - storm_start).count();
    std::printf("GET /api/health, 8 clients logging in (%d samples): p50 %.3f ms  p99 %.3f ms  max %.3f ms%s\n",
                samples, busy.p50, busy.p99, busy.max, busy.p99 < 2.0 ? "  (p99 < 2 ms: ok)" : "  (p99 >= 2 ms!)");
    std::printf("  meanwhile: %.1f logins/s, %.1f answered 429/s, %ld health failures\n", storm.ok / span,
                storm.busy / span, busy.failures);

    server.signal(SIGINT);
    server.wait();
    // Exit status 2 when the busy p99 reaches 2 ms, so a caller can tell a slow run from a passing
    // one.
    return busy.p99 < 2.0 ? 0 : 2;
}
