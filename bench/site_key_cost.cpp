// site_key_cost: what per-site circuits add to each request's pool lookup. Times, per call, the
// site of a host by the Public Suffix List (site_of), the pool key of a host already asked for (what
// a keep-alive request pays) and of a host not seen before (a new site's first request), and, for
// scale, building the host:port key that every request built before.
//
// Usage: site_key_cost [N]   (default: 1000000)
#include "site.hpp"
#include "socks_isolation.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace brkn::proxy;

template <class F>
double nanoseconds_each(int n, F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const std::vector<std::string> hosts{"www.example.com", "static.cdn.example.co.uk",
                                         "a-rather-long-name.assets.example.org", "192.0.2.7"};
    std::size_t sink = 0;
    const auto host_port = nanoseconds_each(n, [&](int i) {
        std::string key = hosts[i & 3];
        key += ':';
        key += std::to_string(80);
        sink += key.size();
    });
    const auto site = nanoseconds_each(n, [&](int i) { sink += site_of(hosts[i & 3]).size(); });
    socks_isolation isolation(isolation_mode::site);
    const auto known = nanoseconds_each(n, [&](int i) { sink += isolation.pool_key(hosts[i & 3]).size(); });
    // Fresh names, past the cache's bound, so that each is computed.
    std::vector<std::string> fresh;
    for (int i = 0; i < 8192; ++i)
        fresh.push_back("www.site" + std::to_string(i) + ".com");
    const auto first =
        nanoseconds_each(n / 10, [&](int i) { sink += isolation.pool_key(fresh[i % 8192]).size(); });
    std::printf(
        "host:port key %.0f ns, site_of %.0f ns, pool key of a known host %.0f ns, of a new host %.0f ns "
        "(%zu)\n",
        host_port, site, known, first, sink % 10);
}
