// Real servers on 127.0.0.1 for the proxy tests, each on its own threads with blocking sockets:
// an origin that records what reaches it, and a SOCKS5 server that records what it is asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brkn::test {

using fields = std::vector<std::pair<std::string, std::string>>;

// Accepts on 127.0.0.1:<ephemeral> and runs `handle` for each connection on its own thread.
class threaded_server {
public:
    threaded_server();
    virtual ~threaded_server();
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

protected:
    void start();
    void stop(); // unblocks and joins every thread; derived destructors call it first
    virtual void handle(int fd, int connection) = 0;

private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
};

struct seen_request {
    int connection = 0;
    std::string method;
    std::string target;
    int version = 0;
    fields headers;
    std::string body;
    const std::string* header(std::string_view name) const;
};

// Paths: /chunked (chunked reply), /close (reply ends with the connection), /bytes/N (N bytes),
// /sleep/MS (answers after MS ms), /drop-after (keep-alive reply, then closes the idle connection
// soon after), /connection-te (chunked reply that lists Transfer-Encoding in Connection),
// /gzip-coded (Transfer-Encoding: gzip, body ended by the close), /early-hints (a 103 with Link,
// X-Pad and X-Hint before the reply); anything else echoes the
// request body, or "hello <target>" without one. Every reply carries Link, X-Pad and X-Origin
// fields and X-Connection: <connection number>. Absolute-form targets (a proxy's requests to
// its parent) are answered by their path.
class test_origin final : public threaded_server {
public:
    test_origin() { start(); }
    ~test_origin() override { stop(); }
    std::vector<seen_request> requests();
    int max_concurrent() const { return max_concurrent_; }

private:
    void handle(int fd, int connection) override;
    std::mutex mutex_;
    std::vector<seen_request> requests_;
    std::atomic<int> busy_{0};
    std::atomic<int> max_concurrent_{0};
};

struct socks_request {
    int address_type = 0;
    std::string host;
    std::uint16_t port = 0;
    std::string user; // RFC 1929 credentials of its connection, when it gave some
    std::string password;
};

// Every host name is connected to on 127.0.0.1; `reply_code` nonzero refuses with that code;
// `silent` never answers the CONNECT; `answer_delay_ms` answers it that much later (a slow
// server, a Tor circuit). It takes user name and password (method 2) when offered, answering
// `auth_status`, else no authentication; `method_choice` 0 or more answers the greeting with that
// method whatever was offered (0xFF: none acceptable, then closes).
class test_socks final : public threaded_server {
public:
    test_socks() { start(); }
    ~test_socks() override { stop(); }
    std::vector<socks_request> requests();
    std::atomic<int> reply_code{0};
    std::atomic<bool> silent{false};
    std::atomic<int> answer_delay_ms{0};
    std::atomic<int> method_choice{-1};
    std::atomic<int> auth_status{0};

private:
    void handle(int fd, int connection) override;
    std::mutex mutex_;
    std::vector<socks_request> requests_;
};

// A blocking client socket with bounded waits.
class test_client {
public:
    explicit test_client(std::uint16_t port);
    ~test_client();
    test_client(const test_client&) = delete;
    test_client& operator=(const test_client&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view data);
    void close();

    struct reply {
        int status = 0;
        fields headers;
        std::string body;
        bool keep_alive = false;
        const std::string* header(std::string_view name) const;
    };
    // One response, body decoded; nullopt when none arrives in time or it is malformed.
    std::optional<reply> read_reply(bool head_request = false, int timeout_ms = 5000);
    // Everything until the peer closes (or the wait ends).
    std::string read_until_close(int timeout_ms = 5000);
    // Exactly n bytes, or fewer when the wait ends.
    std::string read_exact(std::size_t n, int timeout_ms = 5000);
    // Whether the peer has closed the connection (within the wait).
    bool closed_by_peer(int timeout_ms = 2000);

private:
    int receive(int timeout_ms); // appends to buffer_; bytes read, 0 at close, -1 on timeout/error
    int fd_ = -1;
    std::string buffer_;
};

} // namespace brkn::test
