/*
 * Runs real helpers for the proxy tests: temporary folders, forked children whose stderr is read
 * through a pipe, a squid configured per test, the Brknntlm binary, a coroutine HTTP server on its
 * own thread and a blocking client. squid_parent and brknntlm each own a child_process and learn
 * their port either by probing with wait_listening or by reading the number the child prints on
 * stderr. Tests then drive requests through client::send or client::connect against those ports,
 * and destroying a child_process ends its whole process group.
 */
#include "ntlm_test_support.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ntlm_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

temp_dir::temp_dir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array; path_ is
    // read from it afterwards.
    char pattern[] = "/tmp/brkn-ntlm-test.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the folder 0700; 0755 lets other users, such as squid after dropping root,
    // enter and read it.
    chmod(path_.c_str(), 0755);
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// The pipe is O_CLOEXEC so the exec'd program does not inherit the read end; the write end still
// reaches it because dup2 onto fd 2 yields a descriptor without close-on-exec.
child_process::child_process(const std::vector<std::string>& argv, bool capture_stderr) {
    int fds[2] = {-1, -1};
    if (capture_stderr && pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The pointer array is built before fork, so the child only calls plain system functions and
    // does not allocate in a forked copy of a possibly threaded process.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that dies without its destructors (a crash, a CTest timeout) takes its
        // children along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl ran, no death signal would ever come; a changed parent
        // pid shows that case and the child gives up at once.
        if (getppid() != parent)
            _exit(127);
        // setsid makes the child leader of a new process group whose id equals pid_, which is what
        // lets stop signal it and all its descendants with kill(-pid_).
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(capture_stderr ? fds[1] : null, 2);
        // args[0] must be a path, since execv does not search PATH.
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (capture_stderr) {
        // The parent drops its copy of the write end so a read returns 0 once the child and its
        // descendants have closed theirs.
        close(fds[1]);
        stderr_fd_ = fds[0];
    }
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

child_process::~child_process() {
    stop();
    if (stderr_fd_ >= 0)
        close(stderr_fd_);
}

// One poll-then-read step of up to 4096 bytes; a read of 0 or an error closes the descriptor and
// sets it to -1, which ends the loops of wait_for_stderr and stderr_so_far.
void child_process::read_available(std::chrono::milliseconds wait) {
    if (stderr_fd_ < 0)
        return;
    pollfd p{stderr_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return;
    char buf[4096];
    const ssize_t n = read(stderr_fd_, buf, sizeof buf);
    if (n > 0)
        stderr_.append(buf, static_cast<std::size_t>(n));
    else {
        close(stderr_fd_);
        stderr_fd_ = -1;
    }
}

std::string child_process::wait_for_stderr(const std::string& needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Stops on the needle, end of stream or the deadline; each step waits at most 50 ms, so a 10 s
    // limit means up to about 200 polls.
    while (stderr_.find(needle) == std::string::npos && stderr_fd_ >= 0 &&
           std::chrono::steady_clock::now() < end)
        read_available(50ms);
    return stderr_;
}

std::string child_process::stderr_so_far() {
    // Drains what is already pending: stops at the first 20 ms without data or after 100 reads, so
    // at most 409600 bytes and about 2 s.
    for (int i = 0; i < 100 && stderr_fd_ >= 0; ++i) {
        pollfd p{stderr_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            break;
        read_available(0ms);
    }
    return stderr_;
}

std::optional<int> child_process::wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        // WNOHANG polls without blocking; the raw wait status is cached in status_, so later calls
        // return it without calling waitpid on a reaped pid again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

void child_process::stop() {
    // pid_ <= 0 covers a failed fork and status_ a child already reaped.
    if (pid_ <= 0 || status_)
        return;
    // SIGTERM to the group first, SIGKILL only if nobody has exited after 5 s; at most about 10 s
    // in all.
    kill(-pid_, SIGTERM);
    if (!wait_exit(5s)) {
        kill(-pid_, SIGKILL);
        wait_exit(5s);
    }
}

unsigned short free_port() {
    asio::io_context io;
    // Port 0 lets the kernel pick; the acceptor closes on return, so the port can be taken again
    // before the caller uses it.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

refused_port::refused_port() {
    // Bound but never listening, so connections are refused while fd_ stays open; if any call
    // fails, port_ stays 0.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

refused_port::~refused_port() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool wait_listening(unsigned short port, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // A fresh socket per attempt, retried every 50 ms; a successful connect is closed again at the
    // end of the iteration.
    while (std::chrono::steady_clock::now() < end) {
        asio::io_context io;
        tcp::socket s(io);
        error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string find_squid() {
    // The helpers are checked too because the generated config names them by these fixed paths;
    // the first executable candidate wins.
    for (const char* path : {"/usr/sbin/squid", "/usr/bin/squid"})
        if (access(path, X_OK) == 0 && access("/usr/lib/squid/ntlm_fake_auth", X_OK) == 0 &&
            access("/usr/lib/squid/basic_ncsa_auth", X_OK) == 0)
            return path;
    return {};
}

squid_parent::squid_parent(squid_auth auth) {
    const std::string squid = find_squid();
    const std::string d = dir_.path();
    const std::string logs = d + "/squid";
    // Logs live in their own subfolder so only that folder is handed to the proxy user.
    std::filesystem::create_directories(logs);
    // Run as root, squid drops to its own user, which must be able to write its logs.
    if (geteuid() == 0)
        if (const passwd* pw = getpwnam("proxy"))
            if (chown(logs.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                std::perror("chown squid's log folder");
    {
        // One htpasswd line for basic_ncsa_auth with a crypt hash; the temporary stream is flushed
        // and closed at the end of the statement, before chmod makes it readable to squid's user.
        std::ofstream(d + "/htpasswd") << "alice:" << crypt("s3cret", "$1$brknsalt$") << "\n";
        chmod((d + "/htpasswd").c_str(), 0644);
    }
    // Up to three tries, because the port from free_port may be taken before squid binds it; each
    // try rewrites the config with a new port and the loop ends once port_ is set.
    for (int attempt = 0; attempt < 3 && !port_; ++attempt) {
        const unsigned short port = free_port();
        std::ofstream conf(d + "/squid.conf");
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "icp_port 0\nhtcp_port 0\npinger_enable off\ndns_nameservers 127.0.0.1\n"
             << "visible_hostname localhost\n"
             << "pid_filename " << logs << "/squid.pid\n"
             << "cache_log " << logs << "/cache.log\n"
             << "access_log stdio:" << logs << "/access.log squid\n"
             << "cache deny all\nshutdown_lifetime 1 seconds\n";
        // ntlm writes only NTLM, basic only Basic, both writes NTLM then Basic, in that order.
        if (auth != squid_auth::basic)
            conf << "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                 << "auth_param ntlm children 2\nauth_param ntlm keep_alive on\n";
        if (auth != squid_auth::ntlm)
            conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << d << "/htpasswd\n"
                 << "auth_param basic children 2\nauth_param basic realm brkn-test\n";
        // deny !localhost comes before allow authed, so remote clients are refused even with
        // credentials, and local ones need credentials from a scheme above.
        conf << "acl authed proxy_auth REQUIRED\nhttp_access deny !localhost\n"
             << "http_access allow authed\nhttp_access deny all\n";
        // Closed so the whole file is on disk before squid reads it.
        conf.close();
        process_ = std::make_unique<child_process>(
            std::vector<std::string>{squid, "-N", "-f", d + "/squid.conf"}, true);
        if (wait_listening(port, 15s)) {
            port_ = port;
        } else {
            // The stderr text is kept for the test's message, and reset stops that squid before
            // the next try; after three failures port_ stays 0 and running() is false.
            failure_ = process_->stderr_so_far();
            process_.reset();
        }
    }
}

std::string squid_parent::access_log() const {
    // squid writes its log lines through a buffer: wait (bounded) for the file to grow.
    std::string text;
    // Up to 40 reads 50 ms apart, about 2 s; returns the first non-empty content, or an empty
    // string.
    for (int i = 0; i < 40; ++i) {
        std::ifstream in(dir_.path() + "/squid/access.log");
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        if (!text.empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

brknntlm::brknntlm(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(BRKN_STAGE_DIR) + "/Brknntlm"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<child_process>(argv, true);
    const std::string marker = "listening on 127.0.0.1:";
    const std::string err = process_->wait_for_stderr(marker, 10s);
    const auto at = err.find(marker);
    if (at != std::string::npos)
        port_ = static_cast<unsigned short>(std::atoi(err.c_str() + at + marker.size()));
}

namespace {

asio::awaitable<void> serve_connection(tcp::socket socket, test_server::handler& handler) {
    // The buffer outlives each request, so bytes read past one request are kept for the next; a
    // new parser is needed per message.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        error_code ec;
        co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // Any read error, including the client closing, ends this connection.
        if (ec)
            co_return;
        const request& req = parser.get();
        response res = handler(req);
        // Version and keep-alive always follow the request, overriding the handler;
        // prepare_payload sets Content-Length or chunked from the body.
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
        // A handler can still force a close by setting Proxy-Connection: close.
        if (ec || !res.keep_alive() || res["Proxy-Connection"] == "close")
            co_return;
    }
}

// handler refers to test_server::handler_, which lives as long as the server; every connection
// runs detached on the same executor, and thus on the server thread.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, test_server::handler& handler) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), handler), asio::detached);
    }
}

void set_timeouts(tcp::socket& s) {
    // Blocking reads and writes on this socket fail after 10 s instead of hanging a test.
    timeval tv{10, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

test_server::test_server(handler h)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    , handler_(std::move(h)) {
    port_ = acceptor_.local_endpoint().port();
    // Work spawned before run starts is queued and runs once the thread calls run.
    asio::co_spawn(io_, accept_loop(acceptor_, handler_), asio::detached);
    // The pending accept keeps run from returning until stop.
    thread_ = std::thread([this] { io_.run(); });
}

test_server::~test_server() {
    // stop makes run return with pending coroutines unfinished; joining before the members go away
    // matters because the thread uses io_.
    io_.stop();
    thread_.join();
}

client::client(unsigned short port)
    : socket_(io_) {
    // The throwing overload: a refused connection raises an exception here.
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_timeouts(socket_);
}

response client::send(request req, bool prepare) {
    // prepare false keeps the caller's framing headers as they are.
    if (prepare)
        req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD response announces a length without a body, so the parser must not wait for one.
    if (req.method() == http::verb::head)
        parser.skip(true);
    // Throws on error or on the 10 s timeout; leftover bytes stay in buffer_ for the next call.
    http::read(socket_, buffer_, parser);
    return parser.release();
}

response client::connect(const std::string& authority) {
    request req(http::verb::connect, authority, 11);
    req.set(http::field::host, authority);
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Only the header is read, so whatever follows it is left for the tunnel.
    parser.skip(true);
    http::read_header(socket_, buffer_, parser);
    return parser.release();
}

request get(const std::string& url) {
    request req(http::verb::get, url, 11);
    const auto host_start = url.find("://") + 3;
    req.set(http::field::host, url.substr(host_start, url.find('/', host_start) - host_start));
    return req;
}

} // namespace ntlm_test
