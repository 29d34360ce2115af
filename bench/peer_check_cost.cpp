// peer_check_cost: what the same-user check adds to a new connection. Holds IDLE open loopback
// connections (sockets the kernel's lookup must pass over, as on a busy machine), then times, per
// call, the check of an accepted connection (netlink), of a connection we made (netlink), the
// /proc/net/tcp reading used without netlink (with the number of sockets it lists, TIME_WAIT ones
// included), and a whole connect + accept + close for scale.
//
// Usage: peer_check_cost [N [IDLE...]]   (default: 20000 0 1000 5000)
#include "peer_check.hpp"
#include "proc_net_tcp.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using brkn::proxy::peer_check;

template <class F>
double microseconds_each(int n, F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
}

// The sockets /proc/net/tcp{,6} list, TIME_WAIT ones included: what its reading walks through.
long table_size() {
    long lines = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);)
            ++lines;
        --lines; // the column titles
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<int> idle_counts;
    for (int i = 2; i < argc; ++i)
        idle_counts.push_back(std::atoi(argv[i]));
    if (idle_counts.empty())
        idle_counts = {0, 1000, 5000};
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto server = acceptor.local_endpoint();
    peer_check check;
    std::printf("lookups through %s; microseconds per call, %d calls each\n",
                check.uses_netlink() ? "netlink" : "/proc (no netlink)", n);
    std::printf("%8s %14s %14s %14s %10s %22s\n", "idle", "accepted", "connected", "/proc", "(sockets)",
                "connect+accept+close");

    std::vector<std::unique_ptr<tcp::socket>> held;
    for (const int idle : idle_counts) {
        while (static_cast<int>(held.size()) < 2 * idle) {
            held.push_back(std::make_unique<tcp::socket>(io));
            held.back()->connect(server);
            held.push_back(std::make_unique<tcp::socket>(acceptor.accept()));
        }
        tcp::socket client(io);
        client.connect(server);
        tcp::socket accepted = acceptor.accept();
        std::size_t refused = 0;
        const double as_listener =
            microseconds_each(n, [&] { refused += !check.foreign_client(accepted).empty(); });
        const double as_client =
            microseconds_each(n, [&] { refused += !check.foreign_server(client).empty(); });
        const auto c = client.local_endpoint();
        const double from_proc = microseconds_each(n / 100 + 1, [&] {
            refused += brkn::proxy::proc_net_tcp::connection_owner(c, server) != ::geteuid();
        });
        const double cycle = microseconds_each(n / 10 + 1, [&] {
            tcp::socket s(io);
            s.connect(server);
            tcp::socket a = acceptor.accept();
        });
        if (refused != 0)
            std::printf("unexpected: %zu checks failed\n", refused);
        std::printf("%8d %14.2f %14.2f %14.1f %10ld %22.2f\n", idle, as_listener, as_client, from_proc,
                    table_size(), cycle);
    }
    return 0;
}
