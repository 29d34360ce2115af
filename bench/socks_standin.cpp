// socks_standin: a loopback SOCKS5 server for bench/socks-isolation that, like Tor, takes any user
// name and password (RFC 1929) when offered, else no authentication. Every CONNECT goes to
// 127.0.0.1 at the port asked, whatever the name; one thread per connection and blocking relays,
// as microsocks does. At SIGTERM it prints how many connections and distinct user names it saw.
//
// Usage: socks_standin PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// Incremented by the accept thread and read by main after the signal, hence atomic.
std::atomic<long> connections{0};
std::mutex users_mutex;
// Filled from every connection's thread while main reads its size at exit, so it is guarded by
// users_mutex.
std::set<std::string> users;

// Loops because recv may return fewer bytes than asked. It returns false on an orderly close (0)
// or on an error, so a truncated handshake ends the connection.
bool recv_exact(int fd, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const auto got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool send_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
        const auto sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Copies whichever side is readable to the other until either side closes or fails. POLLHUP and
// POLLERR are included so that a dead side wakes poll, and its recv then returns 0 or an error.
void relay(int a, int b) {
    char buffer[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const auto n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)))
                return;
        }
    }
}

void serve(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // 262 bytes fits the largest message read into it: a greeting of 2 + 255 method codes, or a
    // request of 5 + a 255-byte name + 2 port bytes.
    unsigned char head[262];
    if (!recv_exact(fd, head, 2) || head[0] != 5 || !recv_exact(fd, head + 2, head[1]))
        return;
    bool password = false;
    // Method 2 is username/password. It is chosen whenever the client lists it; otherwise 0, no
    // authentication.
    for (int i = 0; i < head[1]; ++i)
        password = password || head[2 + i] == 2;
    const unsigned char choice[2] = {5, static_cast<unsigned char>(password ? 2 : 0)};
    if (!send_all(fd, choice, 2))
        return;
    if (password) {
        unsigned char length[2];
        std::string user, pass;
        // length[0] receives the sub-negotiation version and length[1] the name length. The buffer
        // is then reused for the password length, and any name and password are accepted.
        if (!recv_exact(fd, length, 2))
            return;
        user.resize(length[1]);
        if (!recv_exact(fd, user.data(), length[1]) || !recv_exact(fd, length, 1))
            return;
        pass.resize(length[0]);
        if (!recv_exact(fd, pass.data(), length[0]))
            return;
        {
            std::lock_guard lock(users_mutex);
            users.insert(user);
        }
        const unsigned char ok[2] = {1, 0};
        if (!send_all(fd, ok, 2))
            return;
    }
    // Only CONNECT (command 1) to a domain name (address type 3) is served. head[4] is the name
    // length, followed by the name and two port bytes in network order, which are copied into
    // sin_port unchanged.
    if (!recv_exact(fd, head, 5) || head[1] != 1 || head[3] != 3 || !recv_exact(fd, head + 5, head[4] + 2u))
        return;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&target.sin_port, head + 5 + head[4], 2);
    const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached = ::connect(out, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const unsigned char reply[10] = {5, static_cast<unsigned char>(reached ? 0 : 5), 0, 1, 127, 0, 0, 1, 0,
                                     0};
    if (send_all(fd, reply, sizeof reply) && reached)
        relay(fd, out);
    ::close(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: socks_standin PORT\n", stderr);
        return 2;
    }
    // SIGTERM and SIGINT are blocked before any thread starts, so every thread inherits the mask
    // and only the sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1024) != 0) {
        std::perror("socks_standin: listen");
        return 1;
    }
    // Accepting runs on a detached thread so that main can block in sigwait; failed accepts are
    // skipped.
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections;
            std::thread([fd] {
                serve(fd);
                ::close(fd);
            }).detach();
        }
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
    std::lock_guard lock(users_mutex);
    std::printf("socks_standin: %ld connections, %zu user names\n", connections.load(), users.size());
    std::fflush(stdout);
    // _Exit skips static destructors, which would destroy users and its mutex while detached
    // connection threads may still be using them.
    std::_Exit(0);
}
