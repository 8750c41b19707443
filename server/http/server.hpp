#pragma once
// The HTTP service: one accept loop and one coroutine per connection, each on its own strand.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/app_state.hpp"
#include "server/http/guard.hpp"
#include "server/http/routes.hpp"

namespace marovale::http {

class Connection;

class Server {
public:
    Server(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor acceptor, AllowedHosts hosts,
           std::span<const Route> routes, AppState state);
    ~Server();

    // Starts the accept loop. on_end runs once serving has ended: with an empty text after a
    // graceful shutdown, with the failure's text when the listener itself failed.
    void start(std::function<void(std::string)> on_end);

    // Stops accepting, closes at once the connections that wait for their clients (idle or
    // within a request) and lets requests being handled finish; an answer the client does not
    // take within a short grace closes its connection, so no client can hold the stop.
    // Safe from any thread, any number of times.
    void shutdown();

    // Used by the connections.
    const AllowedHosts& hosts() const { return hosts_; }
    std::span<const Route> routes() const { return routes_; }
    const AppState& state() const { return state_; }
    // Spreads connections over these executors (one single-threaded io_context each) instead of
    // strands on the acceptor's context: no lock or wake-up is shared between connections then.
    void set_connection_executors(std::vector<boost::asio::any_io_executor> executors) {
        executors_ = std::move(executors);
    }

    // A whole head, body or answer that takes longer than this drops its connection.
    std::chrono::milliseconds stall_limit() const { return stall_limit_; }
    void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
    bool stopping() const { return stopping_.load(); }
    void add(const std::shared_ptr<Connection>& c);
    void remove(const std::shared_ptr<Connection>& c);

private:
    boost::asio::awaitable<void> accept_loop();
    void finish_if_done();

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    AllowedHosts hosts_;
    std::span<const Route> routes_;
    AppState state_;
    std::function<void(std::string)> on_end_;
    std::chrono::milliseconds stall_limit_{std::chrono::seconds(60)};
    std::vector<boost::asio::any_io_executor> executors_;
    std::size_t next_executor_ = 0;

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // guards connections_, accepting_, ended_, failure_
    std::unordered_set<std::shared_ptr<Connection>> connections_;
    bool accepting_ = false;
    bool ended_ = false;
    std::string failure_;
};

}  // namespace marovale::http
