/*
 * Runs loopback test servers and a test client over blocking POSIX sockets. threaded_server owns
 * the listening socket, one acceptor thread and one handler thread per connection, and tracks live
 * descriptors so stop() can shut them down and join every thread. test_origin parses HTTP requests
 * with Beast through fd_stream, records them and answers by path. test_socks speaks the SOCKS5
 * server side, optionally with user name and password, records each CONNECT and then relays bytes
 * to 127.0.0.1. test_client buffers what it reads, so leftover bytes from one read_reply stay
 * available to the next call.
 */
#include "test_servers.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace brkn::test {

namespace http = boost::beast::http;
using error_code = boost::system::error_code;

namespace {

// A blocking descriptor as a Beast SyncReadStream.
struct fd_stream {
    // Not owned here; the server wrapper closes it after handle returns.
    int fd;
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        // Fills only the first buffer of the sequence, which a short read_some is allowed to do.
        const boost::asio::mutable_buffer b = *boost::asio::buffer_sequence_begin(buffers);
        const auto n = ::recv(fd, b.data(), b.size(), 0);
        if (n < 0) {
            ec = error_code(errno, boost::system::system_category());
            return 0;
        }
        // recv returning 0 is the peer's close; reporting eof lets http::read finish a body that
        // is ended by the close, or stop cleanly between requests.
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        return static_cast<std::size_t>(n);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        const auto n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
};

// Loops over partial sends and returns false on any error or zero-length send. MSG_NOSIGNAL makes
// a write to a closed peer fail instead of raising SIGPIPE. Empty data returns true without
// sending.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Fails if the peer closes or errors before all n bytes arrive; n of 0 succeeds at once.
bool recv_exact(int fd, char* out, std::size_t n) {
    while (n > 0) {
        const auto got = ::recv(fd, out, n, 0);
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Returns -1 when the connect fails. TCP_NODELAY sends small writes immediately instead of
// coalescing them.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Compares case-insensitively and returns the first match, or nullptr when no field has that name.
const std::string* find_header(const fields& list, std::string_view name) {
    for (const auto& [key, value] : list)
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return &value;
    return nullptr;
}

// Copies both ways until both sides have ended.
void relay(int a, int b) {
    bool a_open = true;
    bool b_open = true;
    char buffer[16384];
    while (a_open || b_open) {
        // A side whose reading has ended is polled with no requested events, so only the other
        // side's data drives the loop.
        pollfd fds[2] = {{a, a_open ? short(POLLIN) : short(0), 0},
                         {b, b_open ? short(POLLIN) : short(0), 0}};
        if (::poll(fds, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const auto n = ::recv(from, buffer, sizeof buffer, 0);
            // At end of stream, or when forwarding fails, half-closes the destination's write side
            // so its peer sees end of stream while the opposite direction keeps flowing.
            if (n <= 0 || !send_all(to, {buffer, static_cast<std::size_t>(n)})) {
                ::shutdown(to, SHUT_WR);
                (i == 0 ? a_open : b_open) = false;
                // A receive error ends the whole relay, not just one direction.
                if (n < 0)
                    return;
            }
        }
    }
}

} // namespace

// Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads back
// into port_. Any failure throws.
threaded_server::threaded_server() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 512) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server cannot listen");
    port_ = ntohs(address.sin_port);
}

// Only the listener is closed here; threads must already be joined by stop() in the derived
// destructor, since destroying a joinable std::thread terminates the program.
threaded_server::~threaded_server() {
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

void threaded_server::start() {
    acceptor_ = std::thread([this] {
        for (;;) {
            // Failed accepts are retried until stopping_ is set.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_)
                    return;
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Numbering starts at 1 and is taken before the lock, so numbers follow accept order.
            const int number = ++connections_;
            std::lock_guard lock(mutex_);
            // Checked under the same lock stop() takes, so a connection accepted while stopping is
            // closed here rather than added after stop() has shut down the listed ones.
            if (stopping_) {
                ::close(fd);
                return;
            }
            fds_.push_back(fd);
            // The descriptor stays in fds_ while handle runs so stop() can shut it down; the
            // thread then removes and closes it under the lock.
            threads_.emplace_back([this, fd, number] {
                handle(fd, number);
                std::lock_guard lock(mutex_);
                fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
                ::close(fd);
            });
        }
    });
}

// Order matters: mark stopping and shut down live connections under the lock, then shut down the
// listener so the blocked accept4 returns, then join the acceptor so no more handler threads can
// be added. Handler threads are swapped out and joined outside the lock, because each one takes
// the lock while finishing.
void threaded_server::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    // Handlers end once their descriptors are shut down; they remove themselves under the lock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
}

const std::string* seen_request::header(std::string_view name) const {
    return find_header(headers, name);
}

// Returns a copy taken under the lock, so a test can read while handlers append.
std::vector<seen_request> test_origin::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Serves requests one after another on one connection. The flat_buffer outlives each parser, so
// bytes of a pipelined next request read together with the current one are kept; a new parser is
// made for each message.
void test_origin::handle(int fd, int connection) {
    fd_stream stream{fd};
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.header_limit(64 * 1024); // as much as the proxy passes on
        error_code ec;
        http::read(stream, buffer, parser, ec);
        // Any read error, including the client's close, ends the connection.
        if (ec)
            return;
        const auto& message = parser.get();
        seen_request seen;
        seen.connection = connection;
        seen.method = std::string(message.method_string());
        seen.target = std::string(message.target());
        seen.version = message.version();
        for (const auto& field : message)
            seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        seen.body = message.body();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        // Tracks the peak number of requests handled at once: compare_exchange_weak reloads
        // seen_max on failure, and the loop stops once the stored peak is at least now_busy.
        const int now_busy = ++busy_;
        int seen_max = max_concurrent_;
        while (now_busy > seen_max && !max_concurrent_.compare_exchange_weak(seen_max, now_busy)) {
        }
        const bool head = seen.method == "HEAD";
        std::string common =
            "X-Origin: yes\r\nLink: </style.css>; rel=preload\r\nX-Pad: padding\r\nX-Connection: " +
            std::to_string(connection) + "\r\n";
        std::string reply;
        bool close_after = false;
        std::string target = seen.target;
        if (target.rfind("http://", 0) == 0) {
            const auto path = target.find('/', 7);
            target = path == std::string::npos ? "/" : target.substr(path);
        }
        if (target == "/chunked") {
            reply = "HTTP/1.1 200 OK\r\n" + common + "Transfer-Encoding: chunked\r\n\r\n";
            if (!head)
                reply += "5\r\nalpha\r\n4;ext=1\r\nbeta\r\n5\r\ngamma\r\n0\r\nX-Trailer: t\r\n\r\n";
        } else if (target == "/connection-te") {
            reply = "HTTP/1.1 200 OK\r\n" + common +
                    "Connection: Transfer-Encoding\r\nTransfer-Encoding: chunked\r\n\r\n";
            if (!head)
                reply += "5\r\nalpha\r\n4\r\nbeta\r\n0\r\n\r\n";
        } else if (target == "/gzip-coded") {
            reply = "HTTP/1.1 200 OK\r\n" + common + "Transfer-Encoding: gzip\r\n\r\n";
            // The body has no length and is not chunked, so it ends when the connection closes;
            // its bytes resemble a last chunk followed by a second response.
            if (!head)
                reply += "0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
            close_after = true;
        } else if (target == "/early-hints") {
            // The 103 interim response and the final 200 go out in a single write.
            reply = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\nX-Pad: padding\r\n"
                    "X-Hint: kept\r\n\r\nHTTP/1.1 200 OK\r\n" +
                    common + "Content-Length: 2\r\n\r\n";
            if (!head)
                reply += "ok";
        } else if (target == "/set-cookie") {
            reply = "HTTP/1.1 200 OK\r\n" + common + "Set-Cookie: id=secret\r\nContent-Length: 2\r\n\r\n";
            if (!head)
                reply += "ok";
        } else if (target == "/close") {
            reply = "HTTP/1.1 200 OK\r\n" + common + "Connection: close\r\n\r\n";
            if (!head)
                reply += "until the end";
            close_after = true;
        } else {
            // Example: a GET for "/chat" with no body gets "hello /chat"; "/bytes/10" gets ten 'b'
            // characters.
            std::string body = seen.body.empty() ? "hello " + target : seen.body;
            if (target.rfind("/bytes/", 0) == 0)
                body.assign(std::stoul(target.substr(7)), 'b');
            // The sleep happens while the request is counted in busy_, so slow requests overlap in
            // max_concurrent.
            if (target.rfind("/sleep/", 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(target.substr(7))));
            reply = "HTTP/1.1 200 OK\r\n" + common + "Content-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n";
            if (!head)
                reply += body;
            close_after = target == "/drop-after";
        }
        // Decremented before sending, so the peak counts overlapping handling, not overlapping
        // transmission.
        --busy_;
        if (!send_all(fd, reply) || close_after || !message.keep_alive()) {
            // The connection stays open about 50 ms after the reply before the wrapper closes it.
            if (close_after)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
    }
}

std::vector<socks_request> test_socks::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void test_socks::handle(int fd, int) {
    // Large enough for a greeting of two bytes plus up to 255 method bytes; reused for the 4-byte
    // request head.
    unsigned char head[262];
    if (!recv_exact(fd, reinterpret_cast<char*>(head), 2) || head[0] != 5 ||
        !recv_exact(fd, reinterpret_cast<char*>(head + 2), head[1]))
        return;
    const bool offers_password = std::find(head + 2, head + 2 + head[1], 2) != head + 2 + head[1];
    // A non-negative method_choice overrides the choice; otherwise method 2 when offered, else 0.
    const int chosen = method_choice >= 0 ? method_choice.load() : offers_password ? 2 : 0;
    // The braces make a two-character string: version 5 and the chosen method. After answering
    // 0xFF the connection closes.
    if (!send_all(fd, std::string{5, static_cast<char>(chosen)}) || chosen == 0xFF)
        return;
    socks_request request;
    if (chosen == 2) {
        // RFC 1929: version 1, user name and password each after its length.
        unsigned char length[2];
        // The sub-negotiation version must be 1. length[0] is reused below for the password
        // length.
        if (!recv_exact(fd, reinterpret_cast<char*>(length), 2) || length[0] != 1)
            return;
        request.user.resize(length[1]);
        if (!recv_exact(fd, request.user.data(), length[1]) ||
            !recv_exact(fd, reinterpret_cast<char*>(length), 1))
            return;
        request.password.resize(length[0]);
        // auth_status is sent back as the status byte; any nonzero status closes the connection
        // after the reply.
        const char status = static_cast<char>(auth_status.load());
        if (!recv_exact(fd, request.password.data(), length[0]) || !send_all(fd, std::string{1, status}) ||
            status != 0)
            return;
    }
    // Only CONNECT (command 1) in version 5 is accepted; head[2] is not checked.
    if (!recv_exact(fd, reinterpret_cast<char*>(head), 4) || head[0] != 5 || head[1] != 1)
        return;
    request.address_type = head[3];
    if (head[3] == 3) {
        unsigned char length = 0;
        if (!recv_exact(fd, reinterpret_cast<char*>(&length), 1))
            return;
        request.host.resize(length);
        if (!recv_exact(fd, request.host.data(), length))
            return;
    } else {
        // Any address type other than 1 or 3 is read as a 16-byte IPv6 address.
        const std::size_t length = head[3] == 1 ? 4 : 16;
        char address[16];
        if (!recv_exact(fd, address, length))
            return;
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(head[3] == 1 ? AF_INET : AF_INET6, address, text, sizeof text);
        request.host = text;
    }
    unsigned char port[2];
    if (!recv_exact(fd, reinterpret_cast<char*>(port), 2))
        return;
    // The port is big-endian: bytes 0x1F, 0x90 give 8080.
    request.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // Records the request, then reads and discards until the client closes, never answering.
    if (silent) {
        char sink;
        while (::recv(fd, &sink, 1, 0) > 0) {
        }
        return;
    }
    // Refusals carry the code with an IPv4 address type and an all-zero bound address and port.
    const auto refuse = [&](int code) {
        send_all(fd, std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0});
    };
    if (const int delay = answer_delay_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (reply_code != 0)
        return refuse(reply_code);
    const int target = connect_loopback(request.port);
    if (target < 0)
        return refuse(5);
    if (send_all(fd, std::string{5, 0, 0, 1, 127, 0, 0, 1, static_cast<char>(port[0]),
                                 static_cast<char>(port[1])}))
        relay(fd, target);
    ::close(target);
}

// A failed connect leaves fd_ at -1, which connected() reports and send() refuses.
test_client::test_client(std::uint16_t port)
    : fd_(connect_loopback(port)) {}

test_client::~test_client() {
    close();
}

// Safe to call repeatedly; the destructor calls it too.
void test_client::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool test_client::send(std::string_view data) {
    return fd_ >= 0 && send_all(fd_, data);
}

// Returns -1 on timeout, poll error or receive error, and 0 when the peer has closed, appending
// nothing in that case.
int test_client::receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0)
        return -1;
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0)
        return -1;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

const std::string* test_client::reply::header(std::string_view name) const {
    return find_header(headers, name);
}

std::optional<test_client::reply> test_client::read_reply(bool head_request, int timeout_ms) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    // With head_request the parser expects no body, as for replies to HEAD or CONNECT.
    parser.skip(head_request);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Bytes already buffered are parsed first; whatever follows the response stays in buffer_
        // for the next call.
        if (!buffer_.empty()) {
            error_code ec;
            const auto used = parser.put(boost::asio::buffer(buffer_), ec);
            buffer_.erase(0, used);
            if (ec && ec != http::error::need_more)
                return std::nullopt;
            if (parser.is_done())
                break;
            // Parses again while input is being consumed; otherwise reads more.
            if (used > 0 && !ec)
                continue;
        }
        // The deadline is fixed at entry, so the whole reply is bounded by timeout_ms rather than
        // each read.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const int n = receive(static_cast<int>(left.count()));
        if (n < 0)
            return std::nullopt;
        // At the peer's close, put_eof completes a body that is ended by the close, as for /close;
        // any other incomplete reply yields nullopt.
        if (n == 0) {
            error_code ec;
            parser.put_eof(ec);
            if (ec || !parser.is_done())
                return std::nullopt;
            break;
        }
    }
    reply out;
    const auto& message = parser.get();
    out.status = static_cast<int>(message.result_int());
    for (const auto& field : message)
        out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = message.body();
    out.keep_alive = message.keep_alive();
    return out;
}

std::string test_client::read_until_close(int timeout_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < give_up) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        // At least 1 ms, because a negative poll timeout would wait forever.
        if (receive(static_cast<int>(std::max<long>(1, left.count()))) <= 0)
            break;
    }
    // Returns bytes left over from earlier reads too, and empties the buffer.
    return std::exchange(buffer_, {});
}

std::string test_client::read_exact(std::size_t n, int timeout_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (buffer_.size() < n && std::chrono::steady_clock::now() < give_up) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (receive(static_cast<int>(std::max<long>(1, left.count()))) <= 0)
            break;
    }
    // Returns up to n bytes; any extra stays buffered for later reads.
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, out.size());
    return out;
}

// Discards whatever data arrives meanwhile. True on close or receive error, false when the wait or
// poll ends first.
bool test_client::closed_by_peer(int timeout_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < give_up) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0)
            return false;
        char chunk[4096];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace brkn::test
