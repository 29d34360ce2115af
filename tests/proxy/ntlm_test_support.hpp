// Real processes and sockets for the Brknntlm tests: a child process with its stderr captured,
// a private squid, a small HTTP server on loopback, and a blocking HTTP client with timeouts.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ntlm_test {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

// A fresh folder under /tmp, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child in its own process group; ended (group-wide, by its PID) when destroyed.
class child_process {
public:
    child_process(const std::vector<std::string>& argv, bool capture_stderr);
    ~child_process();
    pid_t pid() const { return pid_; }
    // Reads stderr until `needle` shows up or `limit` passes; returns everything read so far.
    std::string wait_for_stderr(const std::string& needle, std::chrono::milliseconds limit);
    // Waits for the exit (bounded); nullopt when it is still running.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string stderr_so_far();
    void stop();

private:
    void read_available(std::chrono::milliseconds wait);
    pid_t pid_ = -1;
    int stderr_fd_ = -1;
    std::string stderr_;
    std::optional<int> status_;
};

// A port that was free a moment ago (for programs that cannot be given port 0).
unsigned short free_port();
// A loopback port that refuses connections for as long as the object lives: bound, never
// listening, so no other socket can take it meanwhile (a port merely free a moment ago can come
// back as the listening port of the very proxy under test, which then connects to itself).
class refused_port {
public:
    refused_port();
    ~refused_port();
    refused_port(const refused_port&) = delete;
    refused_port& operator=(const refused_port&) = delete;
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};
// Bounded wait until something accepts on 127.0.0.1:port.
bool wait_listening(unsigned short port, std::chrono::milliseconds limit);

std::string find_squid(); // empty when squid or its helpers are missing

enum class squid_auth { ntlm, basic, both }; // both: NTLM offered first, then Basic

class squid_parent {
public:
    // Basic: the user alice with password s3cret. Starts squid and waits until it listens.
    squid_parent(squid_auth auth);
    bool running() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    std::string access_log() const;
    std::string failure() const { return failure_; }

private:
    temp_dir dir_;
    std::unique_ptr<child_process> process_;
    unsigned short port_ = 0;
    std::string failure_;
};

// Brknntlm from the stage folder, listening on a port of the system's choice.
class brknntlm {
public:
    explicit brknntlm(const std::vector<std::string>& args);
    unsigned short port() const { return port_; }
    child_process& process() { return *process_; }

private:
    std::unique_ptr<child_process> process_;
    unsigned short port_ = 0;
};

// An HTTP/1.1 server on 127.0.0.1:0 answering each request with `handler`, keep-alive.
class test_server {
public:
    using handler = std::function<response(const request&)>;
    explicit test_server(handler h);
    ~test_server();
    unsigned short port() const { return port_; }

private:
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    handler handler_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// A blocking client connection with 10 s read and write timeouts.
class client {
public:
    explicit client(unsigned short port);
    // prepare: set Content-Length from the body (false keeps a chunked body chunked).
    response send(request req, bool prepare = true);
    // CONNECT host:port; on 200 the connection is a tunnel afterwards.
    response connect(const std::string& authority);
    bool open() const { return socket_.is_open(); }

private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

request get(const std::string& url);

} // namespace ntlm_test
