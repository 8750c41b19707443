// The voice poll's step alone, without HTTP: the caller's rights, the channel list, the prune
// and the copy of the whole map, then the JSON text. Run for growing numbers of members in
// voice to see what a snapshot costs per poll and how it grows.
//
// Usage: voice-bench [iterations per size (20000)] [sizes, comma separated (0,10,100,300,1000)]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "server/db/database.hpp"
#include "server/members/rights.hpp"
#include "server/records/response_records.hpp"
#include "server/voice/voice_steps.hpp"

using namespace marovale;
using Clock = std::chrono::steady_clock;

namespace {

double micros_since(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

template <class F>
double per_call_us(int iterations, F&& f) {
    auto t = Clock::now();
    for (int i = 0; i < iterations; ++i) f();
    return micros_since(t) / iterations;
}

}  // namespace

int main(int argc, char** argv) {
    // Iterations come from the first argument and sizes from a comma list in the second; atoi
    // turns a bad entry into 0.
    int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<int> sizes{0, 10, 100, 300, 1000};
    if (argc > 2) {
        sizes.clear();
        std::stringstream ss(argv[2]);
        for (std::string s; std::getline(ss, s, ',');) sizes.push_back(std::atoi(s.c_str()));
    }

    // A folder per process id keeps concurrent runs apart; it is removed at the end.
    auto dir = std::filesystem::temp_directory_path() / ("voice-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    db::configure_sqlite();
    auto conn = db::open_database((dir / "marovale.sqlite3").string(), error);
    if (!conn) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        return 1;
    }
    // Only two accounts and the profile are needed: the first account is the owner, and caller = 2
    // is taken as the second account inserted into the fresh file.
    if (!conn->exec("INSERT INTO accounts(nickname,key,password_hash) VALUES ('owner','owner','x'),('caller','caller','x');"
                    "INSERT INTO server_profile(id,name,icon,owner_id) VALUES (1,'bench',NULL,1);")) {
        return 1;
    }
    const std::int64_t caller = 2;

    std::printf("iterations %d per size; times are per poll, on one thread, both locks held as in the server\n",
                iterations);
    std::printf("%8s %10s %10s %10s %10s %10s %10s\n", "in voice", "step us", "rights us", "channels us", "copy us",
                "json us", "bytes");
    for (int members : sizes) {
        // A fresh VoiceState per size; members get ids from 1000, are spread over three channels
        // in turn, and share one timestamp.
        VoiceState voice;
        auto now = voice.clock->now();
        for (int i = 0; i < members; ++i) {
            std::int64_t id = 1000 + i;
            static const char* const channels[] = {"lobby", "team", "afk"};
            voice.entries.emplace(id, VoiceEntry{"member" + std::to_string(id), channels[i % 3], id, now.unix_ms, now.mono});
        }
        // The caller's own poll keeps everybody fresh enough: the bench runs well under 45 s.
        double step = per_call_us(iterations, [&] {
            auto s = voice::voice_overview_step(*conn, voice, caller);
            if (!s) std::abort();
        });
        double rights = per_call_us(iterations, [&] {
            if (!members::effective_rights(*conn, caller)) std::abort();
        });
        double channels = per_call_us(iterations, [&] {
            if (!voice::collect_voice_channels(*conn)) std::abort();
        });
        // The channel list and snapshot are computed once outside their timings, so copy and json
        // measure only voice_snapshot and to_json.
        auto list = voice::collect_voice_channels(*conn);
        double copy = per_call_us(iterations, [&] {
            auto s = voice::voice_snapshot(*list, voice.entries, false);
            // Every member must appear in the snapshot; any other count aborts the bench.
            if (s.participants.size() != voice.entries.size()) std::abort();
        });
        auto snapshot = voice::voice_snapshot(*list, voice.entries, false);
        std::size_t bytes = 0;
        double json = per_call_us(iterations, [&] { bytes = records::to_json(snapshot).size(); });
        std::printf("%8d %10.2f %10.2f %10.2f %10.2f %10.2f %10zu\n", members, step, rights, channels, copy, json,
                    bytes);
    }
    // The connection is closed before its folder is removed.
    conn.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
