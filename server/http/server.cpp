#include "server/http/server.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include "server/http/reading.hpp"

namespace marovale::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;
// A chunk line, or the last one with its trailers: counted apart from any body limit, so a
// route that reads a small body holds no more of them than one that drains a large one.
constexpr std::size_t kChunkLineLimit = 64 * 1024;
constexpr std::size_t kDiscardLimit = 1 << 20;  // unread bodies up to this size are drained, larger ones close
constexpr std::size_t kReadChunk = 8192;
// From a stop on, how long an answer may wait for a client that takes none of it.
constexpr std::chrono::milliseconds kStopGrace = 1s;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Whether the Transfer-Encoding lines name one coding, chunked, and nothing else.
bool chunked_alone(const bhttp::fields& fields) {
    int codings = 0;
    bool chunked = false;
    auto [begin, end] = fields.equal_range(bhttp::field::transfer_encoding);
    for (auto it = begin; it != end; ++it) {
        std::string_view list(it->value().data(), it->value().size());
        while (!list.empty()) {
            std::size_t comma = std::min(list.find(','), list.size());
            std::string_view coding = list.substr(0, comma);
            list.remove_prefix(std::min(comma + 1, list.size()));
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            if (coding.empty()) continue;
            ++codings;
            chunked = beast::iequals(coding, "chunked");
        }
    }
    return codings == 1 && chunked;
}

bool starts_with_http2_preface(const beast::flat_buffer& buffer) {
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n";
    auto data = buffer.data();
    std::string_view have(static_cast<const char*>(data.data()), data.size());
    return have.size() >= preface.size() ? have.starts_with(preface) : preface.starts_with(have) && !have.empty();
}

enum class Preface { whole, part, other };

// Whether the bytes so far are the HTTP/2 preface, may still become it, or differ from it.
Preface http2_preface(const beast::flat_buffer& buffer) {
    constexpr std::string_view preface = "PRI * HTTP/2.0\r\n";
    auto data = buffer.data();
    std::string_view have(static_cast<const char*>(data.data()), data.size());
    if (have.size() >= preface.size()) return have.starts_with(preface) ? Preface::whole : Preface::other;
    return preface.starts_with(have) ? Preface::part : Preface::other;
}

// A chunk line that the parser waits on but that can never end: a bare LF where the line must
// end in CRLF, or an extension's quoted value still open at the line's end (the parser would
// look for its closing quote in the bytes after it). A whole line the parser still waits on is
// the last chunk's, and its trailers follow; a bare LF can never end those either.
beast::error_code unending_chunk_line(const beast::flat_buffer& buffer) {
    auto data = buffer.data();
    std::string_view rest(static_cast<const char*>(data.data()), std::min(data.size(), kChunkLineLimit));
    // The CRLF that ends the chunk before it.
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return {};
    if (lf == 0 || rest[lf - 1] != '\r') return bhttp::error::bad_line_ending;
    const std::string_view line = rest.substr(0, lf - 1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!quoted) quoted = line[i] == '"';
        else if (line[i] == '\\') ++i;
        else if (line[i] == '"') quoted = false;
    }
    if (quoted) return bhttp::error::bad_chunk_extension;
    const std::string_view trailers = rest.substr(lf + 1);
    for (std::size_t at = trailers.find('\n'); at != std::string_view::npos; at = trailers.find('\n', at + 1))
        if (at == 0 || trailers[at - 1] != '\r') return bhttp::error::bad_line_ending;
    return {};
}

// Whether the client asks to be invited before it sends its body. An HTTP/1.0 client cannot
// take an interim answer: its expectation is ignored and the body read as it comes (RFC 9110
// section 10.1.1).
bool expects_continue(const bhttp::fields& fields, unsigned version) {
    auto it = fields.find(bhttp::field::expect);
    return it != fields.end() && beast::iequals(std::string_view(it->value().data(), it->value().size()),
                                                "100-continue") && version >= 11;
}

// The body of a request that no handler reads: its bytes pass through the connection's read
// buffer and are dropped, so a large one never costs more memory than a small one.
struct DiscardBody {
    struct value_type {};
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, beast::error_code& ec) {
            ec = {};
            return asio::buffer_size(buffers);
        }
        void finish(beast::error_code& ec) { ec = {}; }
    };
};

// Beast hands a head over as a chain of small views, one per field, and walks that chain several
// times on every write; copied into one text first it costs a fraction of that.
std::string head_text(Response& res) {
    bhttp::response_serializer<bhttp::string_body> serializer(res);
    serializer.split(true);
    std::string text;
    beast::error_code ec;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (asio::const_buffer b : beast::buffers_range_ref(buffers))
            text.append(static_cast<const char*>(b.data()), b.size());
    });
    return text;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), grace_(stream_.get_executor()) {
        // Lets write() learn that the socket takes no more instead of waiting for it.
        beast::error_code ec;
        stream_.socket().non_blocking(true, ec);
    }

    void start() {
        asio::co_spawn(stream_.get_executor(), [self = shared_from_this()] { return self->run(); }, asio::detached);
    }

    // Runs on the connection's strand. A connection waiting for its client, between requests or
    // within one, closes at once; one serving a request closes after its answer, and an answer
    // already stuck on a client that takes nothing gets the grace, then the connection closes.
    void close_for_stop() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            beast::error_code ec;
            if (self->awaiting_client_) self->stream_.socket().cancel(ec);
            else if (self->writing_) self->cut_write_after_grace();
        });
    }

private:
    asio::awaitable<void> run();
    asio::awaitable<bool> serve_one();
    asio::awaitable<bool> await_request_line();
    asio::awaitable<bool> await_other_than_http2();
    void skip_empty_lines();
    asio::awaitable<beast::error_code> read_head(bhttp::request_parser<bhttp::empty_body>& head);
    bool serve_minor_version_as_11();
    asio::awaitable<BodyState> drain_body(bhttp::request_parser<bhttp::empty_body>& head,
                                          bhttp::request<bhttp::string_body>& out, std::string& why);
    template <class Body>
    asio::awaitable<beast::error_code> read_body(bhttp::request_parser<Body>& parser);
    asio::awaitable<beast::error_code> invite_body();
    asio::awaitable<bool> write(Response& res, bool keep_alive);
    asio::awaitable<void> refuse_malformed();
    asio::awaitable<std::tuple<beast::error_code, std::size_t>> from_client(
        asio::awaitable<std::tuple<beast::error_code, std::size_t>> read);
    asio::awaitable<std::tuple<beast::error_code, std::size_t>> to_client(
        asio::awaitable<std::tuple<beast::error_code, std::size_t>> write);
    void cut_write_after_grace();

    Server& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    asio::steady_timer grace_;
    bool awaiting_client_ = false;
    bool writing_ = false;
    bool closing_ = false;
};

// Every wait for the client's bytes goes through here. A connection that waits for a request
// or for the rest of one has nothing acknowledged in flight, so a stop cuts the wait at once.
asio::awaitable<std::tuple<beast::error_code, std::size_t>> Connection::from_client(
    asio::awaitable<std::tuple<beast::error_code, std::size_t>> read) {
    if (closing_ || server_.stopping())
        co_return std::tuple(beast::error_code(asio::error::operation_aborted), std::size_t{0});
    awaiting_client_ = true;
    auto result = co_await std::move(read);
    awaiting_client_ = false;
    co_return result;
}

// Every wait for the client to take bytes goes through here. The stall limit that bounds it
// runs for a minute, far longer than a stop may take: once the server stops, a client that
// takes nothing keeps its answer for the grace and no longer.
asio::awaitable<std::tuple<beast::error_code, std::size_t>> Connection::to_client(
    asio::awaitable<std::tuple<beast::error_code, std::size_t>> write) {
    const bool stopping = closing_ || server_.stopping();
    stream_.expires_after(stopping ? std::min(server_.stall_limit(), kStopGrace) : server_.stall_limit());
    writing_ = true;
    auto result = co_await std::move(write);
    writing_ = false;
    grace_.cancel();
    stream_.expires_never();
    co_return result;
}

// The stream's own limit cannot be shortened while its write waits, so a timer of its own
// ends that write.
void Connection::cut_write_after_grace() {
    grace_.expires_after(kStopGrace);
    grace_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (ec || !self->writing_) return;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
    });
}

asio::awaitable<void> Connection::run() {
    try {
        while (co_await serve_one()) {
        }
    } catch (...) {
        // A failed connection ends alone; the server goes on.
    }
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
    server_.remove(shared_from_this());
}

// The body goes after the head as it is: every answer carries its length, none is chunked.
asio::awaitable<bool> Connection::write(Response& res, bool keep_alive) {
    res.keep_alive(keep_alive);
    const std::string head = head_text(res);
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest({asio::buffer(head), asio::buffer(res.body())});
    // Most answers fit the socket's send buffer whole: written at once they need no stall timer,
    // and arming one is a system call of its own.
    beast::error_code ec;
    rest.consume(stream_.socket().write_some(rest, ec));
    if (ec && ec != asio::error::would_block) co_return false;
    if (beast::buffer_bytes(rest) > 0) {
        auto [wec, n] = co_await to_client(asio::async_write(stream_, rest, tuple_awaitable));
        if (wec) co_return false;
    }
    co_return keep_alive;
}

// A request that cannot be framed gets 400 and the connection ends: nothing after it can be
// told apart from its body.
asio::awaitable<void> Connection::refuse_malformed() {
    Response bad = plain_text_response(400, "Bad Request");
    bad.prepare_payload();
    co_await write(bad, false);
}

// Sends the interim answer that invites the body.
asio::awaitable<beast::error_code> Connection::invite_body() {
    static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await to_client(asio::async_write(stream_, asio::buffer(continue_line), tuple_awaitable));
    co_return ec;
}

// Feeds the parser the body that follows its head until the body is done; answers why not when
// it is not. A chunk line, or the last one with its trailers, waits in the buffer until it is
// whole, and the parser is shown no more than the limit of it: one that runs past the limit is
// refused without the server holding it, and never reaches the parser's own fields.
template <class Body>
asio::awaitable<beast::error_code> Connection::read_body(bhttp::request_parser<Body>& parser) {
    parser.eager(true);
    beast::error_code failure;
    // One limit for the whole body, not one per read: a byte now and then must not hold the
    // connection open for ever.
    stream_.expires_after(server_.stall_limit());
    while (!parser.is_done()) {
        std::size_t used = 0;
        if (buffer_.size() > 0) {
            beast::error_code ec;
            auto data = buffer_.data();
            used = parser.put(asio::const_buffer(data.data(), std::min(data.size(), kChunkLineLimit)), ec);
            buffer_.consume(used);
            if (ec && ec != bhttp::error::need_more) {
                failure = ec;
                break;
            }
        }
        if (parser.is_done() || used > 0) continue;
        // Only a chunk line can stay unconsumed; one this long is no chunk line.
        if (parser.chunked()) failure = unending_chunk_line(buffer_);
        if (!failure && buffer_.size() >= kChunkLineLimit) failure = bhttp::error::bad_chunk;
        if (failure) break;
        auto [ec, n] = co_await from_client(stream_.async_read_some(buffer_.prepare(kReadChunk), tuple_awaitable));
        if (ec == asio::error::eof) {
            // The client stopped sending before the body's end: the same fault a body read
            // whole reports.
            parser.put_eof(ec);
            failure = ec ? ec : beast::error_code(bhttp::error::partial_message);
            break;
        }
        if (ec) {
            failure = ec;
            break;
        }
        buffer_.commit(n);
    }
    stream_.expires_never();
    co_return failure;
}

// Reads and drops a body no handler wants, keeping the request head for the caller. Answers
// how the body went: complete, too large to drain (the connection must close), or failed on
// the way (broken, cut off, stalled), with why in why. Only a complete body may be acted on.
asio::awaitable<BodyState> Connection::drain_body(bhttp::request_parser<bhttp::empty_body>& head,
                                                  bhttp::request<bhttp::string_body>& out, std::string& why) {
    if (head.is_done() || (head.content_length() && *head.content_length() > kDiscardLimit)) {
        BodyState state = head.is_done() ? BodyState::complete : BodyState::over_limit;
        out = bhttp::request<bhttp::string_body>(std::move(head.release().base()));
        co_return state;
    }
    beast::error_code failure;
    // The body will be read, so a client that waits to be invited is.
    if (expects_continue(head.get(), head.get().version())) failure = co_await invite_body();
    bhttp::request_parser<DiscardBody> rest(std::move(head));
    rest.body_limit(kDiscardLimit);
    if (!failure) failure = co_await read_body(rest);
    out = bhttp::request<bhttp::string_body>(std::move(rest.release().base()));
    if (failure == bhttp::error::body_limit) co_return BodyState::over_limit;
    if (failure) {
        why = failure.message();
        co_return BodyState::failed;
    }
    co_return BodyState::complete;
}

// Empty lines before a request line are ignored (RFC 9112 section 2.2): some clients send a
// CRLF after a body. A CR at the very end stays: it may be half of one more.
void Connection::skip_empty_lines() {
    auto data = buffer_.data();
    const char* p = static_cast<const char*>(data.data());
    std::size_t n = data.size(), i = 0;
    while (i < n) {
        if (p[i] == '\n') ++i;
        else if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') i += 2;
        else break;
    }
    buffer_.consume(i);
}

// Waits until the buffer starts with something other than empty lines. Answers false when the
// connection ends first.
asio::awaitable<bool> Connection::await_request_line() {
    for (;;) {
        skip_empty_lines();
        const bool lone_cr = buffer_.size() == 1 && *static_cast<const char*>(buffer_.data().data()) == '\r';
        if (buffer_.size() > 0 && !lone_cr) co_return true;
        // Between requests a connection may idle without limit; shutdown closes it at once.
        if (lone_cr) stream_.expires_after(server_.stall_limit());
        auto [ec, n] = co_await from_client(stream_.async_read_some(buffer_.prepare(kReadChunk), tuple_awaitable));
        stream_.expires_never();
        if (ec) co_return false;
        buffer_.commit(n);
    }
}

// A request line of a later HTTP/1 minor version is served as 1.1, the highest this server
// speaks (RFC 9110 section 2.5); the parser takes 1.0 and 1.1 only, and judges the version as
// soon as it has read it, before the line's end. So a line whose bytes so far end in such a
// version, or in it and a CR, is rewritten too: whatever follows, it is the same fault in
// either version or none. Answers whether the buffer holds the whole line.
bool Connection::serve_minor_version_as_11() {
    auto data = buffer_.data();
    char* p = static_cast<char*>(const_cast<void*>(data.data()));
    std::string_view have(p, data.size());
    std::size_t end = have.find('\n');
    const bool whole = end != std::string_view::npos;
    std::string_view line = have.substr(0, whole ? end : have.size());
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::string_view name = " HTTP/1.";
    if (line.size() < name.size() + 1) return whole;
    const std::size_t minor = line.size() - 1;
    if (line.substr(minor - name.size(), name.size()) == name && line[minor] >= '2' && line[minor] <= '9')
        p[minor] = '1';
    return whole;
}

// Waits until the bytes so far are the HTTP/2 preface or differ from it; a first read of a few
// of its bytes may as well begin a request. Answers false for the preface, or when the
// connection ends first; a client that stops sending is left to the head's own reading.
asio::awaitable<bool> Connection::await_other_than_http2() {
    for (;;) {
        switch (http2_preface(buffer_)) {
            case Preface::whole: co_return false;
            case Preface::other: co_return true;
            case Preface::part: break;
        }
        auto [ec, n] = co_await from_client(stream_.async_read_some(buffer_.prepare(kReadChunk), tuple_awaitable));
        if (ec == asio::error::eof) co_return true;
        if (ec) co_return false;
        buffer_.commit(n);
    }
}

// Reads a request head into head, as async_read_header does.
asio::awaitable<beast::error_code> Connection::read_head(bhttp::request_parser<bhttp::empty_body>& head) {
    bool line_seen = false;
    for (;;) {
        if (buffer_.size() > 0) {
            if (!line_seen) line_seen = serve_minor_version_as_11();
            beast::error_code ec;
            buffer_.consume(head.put(buffer_.data(), ec));
            if (ec != bhttp::error::need_more) co_return ec;
        }
        auto [ec, n] = co_await from_client(stream_.async_read_some(buffer_.prepare(kReadChunk), tuple_awaitable));
        if (ec == asio::error::eof) {
            if (!head.got_some()) co_return bhttp::error::end_of_stream;
            head.put_eof(ec);
            co_return ec ? ec : beast::error_code(bhttp::error::partial_message);
        }
        if (ec) co_return ec;
        buffer_.commit(n);
    }
}

// Serves one request; answers whether the connection stays open for another.
asio::awaitable<bool> Connection::serve_one() {
    if (!co_await await_request_line()) co_return false;
    stream_.expires_after(server_.stall_limit());
    if (!co_await await_other_than_http2()) co_return false;

    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(kHeadLimit);
    // A declared length is judged by the route, each against its own limit.
    head.body_limit(boost::none);
    head.eager(false);
    const beast::error_code hec = co_await read_head(head);
    stream_.expires_never();
    if (hec) {
        if (hec == bhttp::error::end_of_stream || hec == asio::error::eof || hec == beast::error::timeout ||
            hec == asio::error::connection_reset || hec == asio::error::operation_aborted)
            co_return false;
        co_await refuse_malformed();
        co_return false;
    }
    if (starts_with_http2_preface(buffer_) && head.get().method_string() == "PRI") co_return false;

    const auto& h = head.get();
    // A body whose last coding is not chunked has no end that can be found: reading on would
    // take it for the next request (RFC 9112 section 6.3). HTTP/1.0 knows no transfer codings,
    // so such framing is faulty there whatever it names (section 6.1). Two Host lines leave no
    // one host to judge (section 3.2).
    const bool coded = h.find(bhttp::field::transfer_encoding) != h.end();
    if ((coded && (!head.chunked() || h.version() < 11)) || h.count(bhttp::field::host) > 1) {
        co_await refuse_malformed();
        co_return false;
    }
    const bool wants_keep_alive = h.keep_alive();
    const unsigned version = h.version();
    const bhttp::verb method = h.method();
    auto first = [&](bhttp::field f) -> std::optional<std::string_view> {
        auto it = h.find(f);
        if (it == h.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    };
    const Target target = split_target(std::string_view(h.target().data(), h.target().size()));
    const bool local = request_is_local(server_.hosts(), first(bhttp::field::host), first(bhttp::field::origin)) &&
                       (!target.authority || authority_is_local(server_.hosts(), *target.authority));

    if (!local) {
        // Refused from the head, as a caller without a session is: a body still to come is
        // neither invited nor read, so the connection cannot go on after the answer.
        Response res = json_error_response(kLocalOnly);
        res.version(version);
        res.prepare_payload();
        co_return co_await write(res, wants_keep_alive && head.is_done() && !closing_);
    }

    // Only chunked alone frames a body here. A coding before it is one this server cannot
    // undo, and the bytes taken as they are would pass a compressed body for a plain one.
    if (coded && !chunked_alone(h)) {
        Response res = empty_response(501);
        set_fixed_headers(res);
        res.version(version);
        res.prepare_payload();
        co_await write(res, false);
        co_return false;
    }

    const std::string_view path = target.path;
    RouteMatch match = match_route(server_.routes(), method, path);

    // Without a live session the body is never waited for: a client that has none cannot make
    // the server hold its bytes.
    std::optional<Response> refused;
    if (match.route && match.route->caller_check && !head.is_done()) {
        CallerCheck check = match.route->caller_check;
        refused = co_await check(server_.state(), first(bhttp::field::cookie));
    }

    Response res;
    bool body_in_step = true;
    if (!match.route) {
        res = empty_response(match.path_known ? 405 : 404);
        if (match.path_known) res.set(bhttp::field::allow, match.allow);
        bhttp::request<bhttp::string_body> dropped;
        std::string why;
        body_in_step = co_await drain_body(head, dropped, why) == BodyState::complete;
        if (!body_in_step && closing_) co_return false;
    } else if (refused) {
        // Refused unread, as a body over the limit is: no 100 Continue, and the connection closes.
        res = std::move(*refused);
        body_in_step = false;
    } else {
        Request req;
        req.body_state = BodyState::complete;
        if (match.body_limit) {
            std::size_t limit = *match.body_limit;
            if (head.content_length() && *head.content_length() > limit) {
                // Refused unread: no 100 Continue, and the connection closes after the answer.
                req.body_state = BodyState::over_limit;
                body_in_step = head.is_done();
                req.message = bhttp::request<bhttp::string_body>(std::move(head.release().base()));
            } else {
                if (expects_continue(h, version) && !head.is_done()) {
                    if (co_await invite_body()) co_return false;
                }
                bhttp::request_parser<bhttp::string_body> full(std::move(head));
                full.body_limit(limit);
                const beast::error_code bec = co_await read_body(full);
                if (bec == bhttp::error::body_limit) {
                    req.body_state = BodyState::over_limit;
                    body_in_step = false;
                } else if (bec) {
                    req.body_state = BodyState::failed;
                    req.body_error = bec.message();
                    body_in_step = false;
                }
                req.message = full.release();
            }
        } else {
            req.body_state = co_await drain_body(head, req.message, req.body_error);
            body_in_step = req.body_state == BodyState::complete;
        }
        if (!body_in_step && closing_) co_return false;
        const Target own = split_target(std::string_view(req.message.target().data(), req.message.target().size()));
        req.path = own.path;
        req.query = own.query;
        if (!match.param.empty()) {
            // Re-point the parameter into the request's own copy of the target.
            req.param = req.path.substr(static_cast<std::size_t>(match.param.data() - path.data()), match.param.size());
        }
        // A handler that does not look at the body must not act on a request that never came
        // whole: a broken, cut off or cancelled body is refused here and the connection closes.
        std::optional<Response> unread;
        if (!match.route->reads_body) unread = body_receipt(req);
        if (unread) {
            res = std::move(*unread);
        } else {
            try {
                res = co_await match.route->handler(server_.state(), req);
            } catch (const std::exception&) {
                res = json_error_response(kOperationFailed);
            }
        }
    }
    if (match.route && method == bhttp::verb::head) {
        res.content_length(res.body().size());
        res.body().clear();
    }
    set_fixed_headers(res);
    res.version(version);
    if (method != bhttp::verb::head) res.prepare_payload();
    co_return co_await write(res, wants_keep_alive && body_in_step && !closing_ && !server_.stopping());
}

Server::Server(asio::io_context& ioc, tcp::acceptor acceptor, AllowedHosts hosts, std::span<const Route> routes,
               AppState state)
    : ioc_(ioc), acceptor_(std::move(acceptor)), hosts_(std::move(hosts)), routes_(routes), state_(std::move(state)) {}

Server::~Server() = default;

void Server::start(std::function<void(std::string)> on_end) {
    on_end_ = std::move(on_end);
    {
        std::lock_guard lock(mutex_);
        accepting_ = true;
    }
    asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached);
}

void Server::add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    connections_.insert(c);
}

void Server::remove(const std::shared_ptr<Connection>& c) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        connections_.erase(c);
        last = connections_.empty() && !accepting_;
    }
    if (last) finish_if_done();
}

void Server::finish_if_done() {
    std::function<void(std::string)> done;
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || accepting_ || !connections_.empty()) return;
        ended_ = true;
        done = on_end_;
        failure = failure_;
    }
    if (done) done(failure);
}

void Server::shutdown() {
    if (stopping_.exchange(true)) return;
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ec;
        acceptor_.cancel(ec);
        acceptor_.close(ec);
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        open.assign(connections_.begin(), connections_.end());
    }
    for (auto& c : open) c->close_for_stop();
}

namespace {

// Failures that leave the listener usable: the process or system ran out of something,
// or one peer went away between SYN and accept.
bool accept_failure_is_passing(const beast::error_code& ec) {
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EPROTO: case EPERM:
        case EINTR: case EAGAIN: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
        case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

asio::awaitable<void> Server::accept_loop() {
    std::string last_reported;
    std::chrono::steady_clock::time_point last_report_at;
    for (;;) {
        asio::any_io_executor target = asio::make_strand(ioc_);
        if (!executors_.empty()) target = executors_[next_executor_++ % executors_.size()];
        auto [ec, socket] = co_await acceptor_.async_accept(target, tuple_awaitable);
        if (stopping_) break;
        if (ec) {
            if (!accept_failure_is_passing(ec)) {
                std::lock_guard lock(mutex_);
                failure_ = ec.message();
                break;
            }
            // Said once, not once per retry: the same failure again within a minute stays quiet.
            auto now = std::chrono::steady_clock::now();
            if (ec.message() != last_reported || now - last_report_at > std::chrono::minutes(1)) {
                last_reported = ec.message();
                last_report_at = now;
                std::string line = "Accept: " + last_reported + "\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
            }
            asio::steady_timer pause(acceptor_.get_executor(), 50ms);
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // Room for a whole large answer (the member directory): the kernel takes it in one
        // write, instead of the loop feeding it in pieces as the reader drains each one.
        socket.set_option(asio::socket_base::send_buffer_size(1 << 20), ec);
        // A connection that cannot be set up (out of memory) is dropped alone; the loop goes on.
        std::shared_ptr<Connection> c;
        try {
            c = std::make_shared<Connection>(*this, std::move(socket));
            add(c);
            if (stopping_) c->close_for_stop();
            c->start();
        } catch (...) {
            if (c) remove(c);
        }
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
    }
    if (!stopping_) {
        // The listener failed: stop the connections too, the process ends with that failure.
        shutdown();
    }
    finish_if_done();
}

}  // namespace marovale::http
