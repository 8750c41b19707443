#pragma once
// Test support: the real marovale-server as a child process on port 0 in a temporary folder,
// and a raw HTTP client over a loopback socket.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marovale::test {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

struct ServerOptions {
    std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
    std::vector<std::string> args;
    std::string cwd;       // empty: the data folder's parent
    bool managed = false;
    bool wait_for_banner = true;
    int open_file_limit = 0;  // > 0: soft and hard RLIMIT_NOFILE of the child
};

class ServerProcess {
public:
    // Starts the server with MAROVALE_PORT=0 and MAROVALE_DATA_DIR=<data_dir> unless options override.
    explicit ServerProcess(const std::string& data_dir, ServerOptions options = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    bool ready() const { return port_ != 0; }

    void write_stdin(const std::string& text);
    void close_stdin();
    void signal(int sig);
    // Waits for the exit; answers the exit code, or -signal, or nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything written so far (after wait: everything).
    std::string stdout_text();
    std::string stderr_text();
    // Whether standard error holds text within the limit.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    int pid() const { return pid_; }

private:
    void pump(std::chrono::milliseconds limit);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
    std::uint16_t port_ = 0;
    std::optional<int> exit_;
};

struct HttpReply {
    int status = 0;
    std::string head;  // status line and headers as received
    std::multimap<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::optional<std::string> header(const std::string& lower_name) const;
    bool has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// One loopback connection; sends raw bytes and reads answers.
class RawClient {
public:
    // receive_buffer > 0: the socket's receive buffer, set before connecting.
    explicit RawClient(std::uint16_t port, int receive_buffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    void send(const std::string& bytes);
    // Ends the sending side, as a client that gives up on its request does; answers stay readable.
    void finish_sending();
    // Reads one answer; for_head: the answer has no body whatever Content-Length says.
    std::optional<HttpReply> read_reply(bool for_head = false, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // True when the peer closed the connection (read gives end of stream) within the limit.
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool connected() const { return fd_ >= 0; }
    // The port of this end, so the connection can be found among the system's sockets.
    std::uint16_t local_port() const;

private:
    bool fill(std::chrono::milliseconds limit);
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

// A whole request on a fresh connection, with Host set to the server's address unless given.
struct Call {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    bool no_host = false;
};
HttpReply request(std::uint16_t port, const Call& call);
std::string build_request(std::uint16_t port, const Call& call);

// JSON body helper: POST/PUT with Content-Type application/json and an optional cookie.
HttpReply json_call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                    const std::string& cookie = "");

}  // namespace marovale::test
