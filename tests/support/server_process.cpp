/*
 * Runs the server program as a child process with piped standard streams, and talks to it over
 * plain loopback HTTP. The constructor forks and execs, waits on a close-on-exec pipe until the
 * exec has happened, then reads standard output until the startup line gives the listening port.
 * pump() moves whatever the child has written into out_text_ and err_text_, and every method that
 * waits on the child calls it, so captured output keeps up with what the child writes. Once the
 * child is reaped its status stays in exit_, so later waits answer at once and the destructor
 * kills only a child not yet reaped. RawClient keeps received bytes in buffer_ and read_reply cuts
 * one answer at a time from its front, so several answers on one connection come out in order.
 */
#include "tests/support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifndef MAROVALE_SERVER_BINARY
// execv does no PATH search, so a bare name here is looked up relative to the child's working
// directory, which is set before the exec.
#define MAROVALE_SERVER_BINARY "marovale-server"
#endif

namespace marovale::test {

using namespace std::chrono;

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marovale-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the filled-in name is read
    // back from tmpl.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back to the folder itself first, so a test that left it read-only
    // does not stop its removal; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

ServerProcess::ServerProcess(const std::string& data_dir, ServerOptions options) {
    int in[2], out[2], err[2], exec_seen[2];
    // Only exec_seen is close-on-exec: its write end vanishes when execv succeeds, which is what
    // the parent's read below waits for.
    if (pipe(in) || pipe(out) || pipe(err) || pipe2(exec_seen, O_CLOEXEC)) throw std::runtime_error("pipe");
    // Defaults come first and options.env overwrites them; a nullopt value becomes an unsetenv in
    // the child, so a test can remove either default.
    std::map<std::string, std::optional<std::string>> env = {{"MAROVALE_PORT", "0"}, {"MAROVALE_DATA_DIR", data_dir}};
    for (auto& [k, v] : options.env) env[k] = v;
    // With no cwd given, the child runs in the data folder's parent, e.g. data_dir
    // "/tmp/marovale-test-abc/data" gives "/tmp/marovale-test-abc".
    std::string cwd = options.cwd.empty() ? std::filesystem::path(data_dir).parent_path().string() : options.cwd;
    std::vector<std::string> args = {MAROVALE_SERVER_BINARY};
    if (options.managed) args.push_back("--managed");
    for (auto& a : options.args) args.push_back(a);

    pid_ = fork();
    if (pid_ == 0) {
        // The pipe ends are copied onto 0, 1 and 2; the originals stay open until the close below
        // removes everything from 4 up.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Only the three streams reach the server: a descriptor the test holds (a socket, the
        // database file) must not look like the server's own or outlive the test's close.
        // The exec pipe goes to 3 and closes itself on exec.
        if (dup3(exec_seen[1], 3, O_CLOEXEC) != 3) _exit(121);
        if (close_range(4, ~0U, 0) != 0) {
            // When close_range fails, each descriptor is closed one by one up to the open-file
            // limit, capped at 65536.
            for (long fd = 4, end = std::min(sysconf(_SC_OPEN_MAX), 65536L); fd < end; ++fd) close(static_cast<int>(fd));
        }
        // Environment and working directory change only in the child, so the test process keeps
        // its own.
        for (auto& [k, v] : env) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
        // Each failure before the exec ends the child with its own code (121, 120, 127), which the
        // parent later reads as the exit code.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
        if (options.open_file_limit > 0) {
            rlimit limit{static_cast<rlim_t>(options.open_file_limit), static_cast<rlim_t>(options.open_file_limit)};
            // Soft and hard limits are set to the same value, so the server cannot raise its limit
            // back.
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the test process's atexit handlers and stream
        // flushes in the copy.
        _exit(127);
    }
    close(in[0]);
    // The parent must drop the child's ends: with out[1] or err[1] still open here, reads would
    // never see end of file after the child exits.
    close(out[1]);
    close(err[1]);
    // Without closing this write end in the parent, the read below would never return end of file.
    close(exec_seen[1]);
    // Until the exec, the child is a copy of this process with all of its descriptors: a look
    // at /proc/<pid> then would see the test, not the server. End of file here means the
    // server program runs (or the child has ended).
    char ignored;
    // read returns 0 once no write end is left, after a successful exec or after the child's exit;
    // an EINTR interruption just retries.
    while (read(exec_seen[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(exec_seen[0]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Non-blocking reads let pump() drain a stream until it is empty without stalling.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // Without the banner wait, port_ stays 0 and ready() is false.
    if (!options.wait_for_banner) return;
    auto deadline = steady_clock::now() + seconds(20);
    const std::string marker = "Marovale Server  |  http://127.0.0.1:";
    while (steady_clock::now() < deadline) {
        pump(milliseconds(50));
        auto at = out_text_.find(marker);
        if (at != std::string::npos) {
            auto end = out_text_.find('\n', at);
            // The port is parsed only once the line's newline has arrived, so a half-received
            // number is never read; "...127.0.0.1:41234\n" gives 41234.
            if (end != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(out_text_.substr(at + marker.size(), end - at - marker.size())));
                return;
            }
        }
        if (exit_) return;
        int status;
        // A child that ends before the banner leaves port_ at 0; its code is recorded and its last
        // output drained.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A signal death is kept as the negated signal number, e.g. SIGKILL becomes -9.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            pump(milliseconds(0));
            return;
        }
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !exit_) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void ServerProcess::pump(milliseconds limit) {
    // Both streams are read after any readiness, so neither pipe fills up and blocks the child
    // while the other is watched.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(limit.count())) <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        for (;;) {
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // read gives 0 at end of file and -1 with EAGAIN when the non-blocking pipe is empty;
            // either ends this stream's loop.
            if (n <= 0) break;
            (i == 0 ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(n));
        }
    }
}

// A single write whose result is dropped; after close_stdin in_ is -1 and this does nothing.
void ServerProcess::write_stdin(const std::string& text) {
    if (in_ >= 0) {
        ssize_t n = ::write(in_, text.data(), text.size());
        (void)n;
    }
}

// Closing the write end gives the child end of file on its standard input.
void ServerProcess::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void ServerProcess::signal(int sig) { kill(pid_, sig); }

// The stored exit code answers at once after an earlier reap, since a second waitpid on the same
// child would fail.
std::optional<int> ServerProcess::wait(milliseconds limit) {
    if (exit_) return exit_;
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            pump(milliseconds(0));
            pump(milliseconds(0));
            return exit_;
        }
        // Pumping between checks keeps a child that writes a lot from blocking on a full pipe
        // while it shuts down.
        pump(milliseconds(20));
    }
    // On time-out the child is left running and unreaped.
    return std::nullopt;
}

std::string ServerProcess::stdout_text() {
    pump(milliseconds(0));
    return out_text_;
}

std::string ServerProcess::stderr_text() {
    pump(milliseconds(0));
    return err_text_;
}

bool ServerProcess::wait_for_stderr(const std::string& text, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    for (;;) {
        if (err_text_.find(text) != std::string::npos) return true;
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        // Text already captured counts first, even text written before this call; a reaped child
        // gets one more look at the captured text through the continue below, then false.
        if (left.count() <= 0 || exit_) return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Ended: what it wrote is all there is.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            pump(milliseconds(0));
            pump(milliseconds(0));
            continue;
        }
        pump(std::min(left, milliseconds(100)));
    }
}

std::optional<std::string> HttpReply::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The receive buffer is set before connect so it applies to the connection as it is set up.
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed connect fd_ becomes -1: connected() is false and send, fill and read_reply do
    // nothing.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) close(fd_);
}

std::uint16_t RawClient::local_port() const {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    // Answers 0 when unconnected or when the address cannot be read.
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
    return ntohs(addr.sin_port);
}

void RawClient::send(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // Partial sends continue from where they stopped; MSG_NOSIGNAL turns a closed peer into an
        // error return instead of SIGPIPE, and any error ends the send silently.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void RawClient::finish_sending() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

bool RawClient::fill(milliseconds limit) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    // At most one recv per call; a time-out returns false without setting eof_.
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // Zero bytes or an error marks the stream ended for good, so later fills return false at once.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpReply> RawClient::read_reply(bool for_head, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    auto left = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()); };
    for (;;) {
        auto end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
            HttpReply r;
            // The head keeps the last header's CRLF, so the loop below finds an end for every
            // header line.
            r.head = buffer_.substr(0, end + 2);
            std::size_t line_end = r.head.find("\r\n");
            std::string status_line = r.head.substr(0, line_end);
            auto sp = status_line.find(' ');
            // The status is the number after the first space, e.g. "HTTP/1.1 404 Not Found" gives
            // 404; with no space it is 0.
            r.status = sp == std::string::npos ? 0 : std::atoi(status_line.c_str() + sp + 1);
            std::size_t pos = line_end + 2;
            while (pos < r.head.size()) {
                auto e = r.head.find("\r\n", pos);
                std::string line = r.head.substr(pos, e - pos);
                pos = e + 2;
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // A multimap keeps repeated headers such as several Set-Cookie lines.
                r.headers.emplace(name, value);
            }
            std::size_t body_at = end + 4;
            std::size_t length = 0;
            // Only Content-Length sizes the body: an answer without it, a HEAD answer, 204, 304
            // and 1xx all get an empty body.
            if (auto cl = r.header("content-length"); cl && !for_head && r.status != 204 && r.status != 304 &&
                                                      r.status / 100 != 1)
                length = std::stoul(*cl);
            while (buffer_.size() < body_at + length) {
                // A time-out or end of stream before the whole body gives nullopt and leaves the
                // bytes in buffer_.
                if (left().count() <= 0 || !fill(left())) return std::nullopt;
            }
            r.body = buffer_.substr(body_at, length);
            // Erasing what was consumed leaves the next answer's bytes at the front for the next
            // call.
            buffer_.erase(0, body_at + length);
            return r;
        }
        if (left().count() <= 0 || !fill(left())) return std::nullopt;
    }
}

bool RawClient::closed_by_peer(milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    while (!eof_ && steady_clock::now() < deadline) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        // fill keeps appending what arrives, so data sent before the close remains in buffer_ for
        // read_reply.
        if (!fill(left) && !eof_) {
            if (steady_clock::now() >= deadline) break;
        }
    }
    return eof_;
}

std::string build_request(std::uint16_t port, const Call& call) {
    std::string r = call.method + " " + call.target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (auto& [k, v] : call.headers) {
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Host is matched in any letter case; a given Host or no_host suppresses the automatic
        // one.
        if (lower == "host") has_host = true;
    }
    if (!has_host && !call.no_host) r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (auto& [k, v] : call.headers) r += k + ": " + v + "\r\n";
    // Any present body, even an empty one, gets a Content-Length, so "" yields Content-Length: 0.
    if (call.body) r += "Content-Length: " + std::to_string(call.body->size()) + "\r\n";
    // Connection: close always ends the head, so the server closes after its one answer.
    r += "Connection: close\r\n\r\n";
    if (call.body) r += *call.body;
    return r;
}

// Each call uses a fresh connection; a failed connect or no complete answer within read_reply's
// default 15 seconds throws.
HttpReply request(std::uint16_t port, const Call& call) {
    RawClient c(port);
    c.send(build_request(port, call));
    auto r = c.read_reply(call.method == "HEAD");
    if (!r) throw std::runtime_error("no answer to " + call.method + " " + call.target);
    return *r;
}

HttpReply json_call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                    const std::string& cookie) {
    Call c;
    c.method = method;
    c.target = target;
    c.headers.push_back({"Content-Type", "application/json"});
    // The Cookie header is added only for a non-empty cookie; the body is always set, so every
    // call carries a Content-Length.
    if (!cookie.empty()) c.headers.push_back({"Cookie", cookie});
    c.body = body;
    return request(port, c);
}

}  // namespace marovale::test
