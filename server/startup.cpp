#include "server/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/allocator.hpp"
#include "platform/process_limits.hpp"
#include "server/app_state.hpp"
#include "server/config.hpp"
#include "server/db/db_task.hpp"
#include "server/http/server.hpp"

namespace marovale {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The watcher thread is never joined, so it reaches the server only through this.
std::atomic<http::Server*> g_server{nullptr};

// Each line whole, flushed at its end: the launcher reads readiness from the banner in a pipe.
void out_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void err_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string quote(std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

StartError system_failure(const std::error_code& ec, std::optional<std::string> message = std::nullopt) {
    return {system_error_kind(ec.value()), message ? message : std::optional<std::string>(ec.message())};
}

// Managed mode: "stop" on standard input, its end or a read error begins shutdown.
void stdin_watcher(std::function<void()> stop) {
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(stdin)) != EOF) {
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (line.empty() || !is_valid_utf8(line)) break;
        if (line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Unicode White_Space at both ends; the ASCII and Latin-1 ones cover what a console sends,
        // the rest are multi-byte and compared as whole sequences.
        static const std::string_view spaces[] = {
            " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
            "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        std::string_view v = line;
        for (bool again = true; again;) {
            again = false;
            for (auto s : spaces) {
                if (v.starts_with(s)) { v.remove_prefix(s.size()); again = true; }
                if (v.ends_with(s)) { v.remove_suffix(s.size()); again = true; }
            }
        }
        if (v == "stop") break;
    }
    stop();
}

// Runs the loop until it is stopped. A handler that throws ends only the work it was doing:
// the loop is run again, so no one request's fault can end the process.
void run_loop(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            err_line(std::string("Event loop: ") + e.what());
        } catch (...) {
            err_line("Event loop: unknown failure");
        }
    }
}

}  // namespace

std::string StartError::render() const {
    if (!message) return kind;
    return kind + "(" + quote(*message) + ")";
}

std::string system_error_kind(int e) {
    switch (e) {
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EACCES: case EPERM: return "PermissionDenied";
        case ENOENT: return "NotFound";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case EROFS: return "ReadOnlyFilesystem";
        case ENOSPC: return "StorageFull";
        case ENAMETOOLONG: return "InvalidFilename";
        case EINVAL: return "InvalidInput";
        default: return "Other";
    }
}

int run_server(int argc, char** argv) {
    platform::tune_allocator();
    platform::ignore_broken_pipes();
    platform::raise_open_file_limit();
    db::configure_sqlite();

    // The placeholder hash takes longer than everything else start-up does, so it is made
    // beside all of it from the first moment; start-up waits for it before the banner, and
    // every way out waits for it to end. It touches no port, folder or file.
    std::future<Result<std::string>> timing_hash;
    try {
        timing_hash = std::async(std::launch::async, make_timing_hash);
    } catch (const std::exception&) {
        // No thread for it: made in turn below.
    }

    // One single-threaded io_context per worker: connections never share a lock or a wake-up.
    // The first also runs the listener and the signals. Database steps get one thread of their
    // own (all SQL is serialised anyway); password work gets the blocking pool.
    unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::optional<asio::thread_pool> pool;
    std::optional<asio::thread_pool> db_pool;
    std::optional<asio::thread_pool> quick_readers;
    std::optional<asio::thread_pool> bulk_readers;
    // Reads get their own connections (WAL): quick ones for session checks and polls, two for
    // the directory, whose answers are large. Few quick ones: a reader that sleeps between
    // jobs pays a wake-up for each, which cost more than the reads at 6000 browsers.
    const int quick_count = static_cast<int>(std::max(2u, workers / 4));
    const int bulk_count = 2;
    try {
        for (unsigned i = 0; i < workers; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
        pool.emplace(std::max<std::size_t>(2, workers / 2));
        db_pool.emplace(1);
        quick_readers.emplace(quick_count);
        bulk_readers.emplace(bulk_count);
    } catch (const std::exception& e) {
        err_line(std::string("Failed building the Runtime: ") + e.what());
        return 101;
    }
    asio::io_context* ioc = contexts.front().get();
    set_blocking_pool(&*pool);
    set_database_pool(&*db_pool);
    set_reader_pool(db::ReadLane::quick, &*quick_readers);
    set_reader_pool(db::ReadLane::bulk, &*bulk_readers);

    auto fail = [&](const StartError& error) {
        if (timing_hash.valid()) timing_hash.wait();
        err_line("Error: " + error.render());
        pool->join();
        db_pool->join();
        quick_readers->join();
        bulk_readers->join();
        return 1;
    };

    // Taken before anything else, so a Ctrl+C during start-up is held until serving begins
    // and then stops the server gracefully. Failing here is no reason to stop.
    asio::signal_set signals(*ioc);
    boost::system::error_code sec;
    signals.add(SIGINT, sec);
    if (!sec) signals.add(SIGTERM, sec);
    bool signals_ok = !sec;
    if (!signals_ok) err_line("Ctrl+C: " + sec.message());

    // 1. Port.
    auto parsed = parse_port(port_text_from_env(std::getenv("MAROVALE_PORT")));
    if (auto* e = std::get_if<PortError>(&parsed)) return fail({std::string(port_error_kind(*e)), std::nullopt});
    std::uint16_t port = std::get<std::uint16_t>(parsed);

    // 2. Data folder, as the environment holds it.
    std::filesystem::path data_dir = data_dir_from_env(std::getenv("MAROVALE_DATA_DIR"));

    // 3. Bind on loopback only.
    tcp::acceptor acceptor(*ioc);
    boost::system::error_code bec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), bec);
    if (!bec) acceptor.set_option(tcp::acceptor::reuse_address(true), bec);
    if (!bec) acceptor.bind(endpoint, bec);
    if (!bec) acceptor.listen(asio::socket_base::max_listen_connections, bec);
    if (bec)
        return fail({system_error_kind(bec.value()), "Порт " + std::to_string(port) + ": " + bec.message()});

    // 4. The bound address, with the port actually bound.
    auto local = acceptor.local_endpoint(bec);
    if (bec) return fail({system_error_kind(bec.value()), bec.message()});
    std::uint16_t bound = local.port();
    http::AllowedHosts hosts{"127.0.0.1:" + std::to_string(bound), "localhost:" + std::to_string(bound)};

    // 5. Data folder with its parents.
    std::error_code fec;
    if (!data_dir.empty()) {
        std::filesystem::create_directories(data_dir, fec);
        if (fec) return fail(system_failure(fec));
    }

    // 6. Database.
    std::filesystem::path db_path = data_dir / "marovale.sqlite3";
    std::string db_text = db_path.string();
    if (!is_valid_utf8(db_text)) return fail({"SqliteFailure", "path is not valid UTF-8"});
    std::string db_error;
    auto conn = db::open_database(db_text, db_error);
    if (!conn) return fail({"SqliteFailure", db_error});

    // 7-8. Routes, guard and the shared state.
    auto database = std::make_shared<db::Database>(std::move(conn));
    if (!db::open_readers(*database, db::ReadLane::quick, db_text, quick_count, db_error) ||
        !db::open_readers(*database, db::ReadLane::bulk, db_text, bulk_count, db_error))
        return fail({"SqliteFailure", db_error});
    auto state = build_app_state(database, bound, timing_hash.valid() ? timing_hash.get() : make_timing_hash());
    if (!state) return fail({"Other", std::string(state.error().message)});

    // 9-10. Banner, then the absolute database path.
    out_line("Marovale Server  |  http://" + hosts.address);
    auto absolute = std::filesystem::absolute(db_path, fec);
    if (fec) return fail(system_failure(fec));
    out_line("SQLite: " + absolute.lexically_normal().string());

    http::Server server(*ioc, std::move(acceptor), std::move(hosts), http::route_table(), std::move(*state));
    std::vector<asio::any_io_executor> executors;
    for (auto& c : contexts) executors.push_back(c->get_executor());
    server.set_connection_executors(std::move(executors));

    g_server = &server;
    struct Forget {
        ~Forget() { g_server = nullptr; }
    } forget;

    // 11. Stop paths.
    bool managed = has_managed_flag(argc, argv);
    if (managed) {
        try {
            std::thread(stdin_watcher, [] {
                if (auto* s = g_server.load()) s->shutdown();
            }).detach();
        } catch (const std::exception&) {
            err_line("failed to spawn thread");
            std::_Exit(101);
        }
    } else {
        out_line("Ctrl+C — остановить сервер");
    }
    if (signals_ok) {
        signals.async_wait([&server](const boost::system::error_code& ec, int) {
            if (!ec) server.shutdown();
        });
    }

    // 12. Serve until shutdown.
    std::promise<std::string> ended;
    auto ended_future = ended.get_future();
    server.start([&ended](std::string failure) { ended.set_value(std::move(failure)); });
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
    for (auto& c : contexts) {
        keep.push_back(asio::make_work_guard(*c));
        threads.emplace_back([c = c.get()] { run_loop(*c); });
    }
    std::string failure = ended_future.get();
    signals.cancel(bec);
    for (auto& c : contexts) c->stop();
    for (auto& t : threads) t.join();
    db_pool->join();
    quick_readers->join();
    bulk_readers->join();
    pool->join();
    if (!failure.empty()) {
        err_line("Error: " + StartError{"Other", failure}.render());
        return 1;
    }
    return 0;
}

}  // namespace marovale
