/*
 * Works out how many connections fit under the soft limit on open descriptors. It first tries to
 * raise that soft limit to what the requested connections need, capped by the hard limit.
 */
#include "descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace brkn::proxy {

namespace {
// Listener, event loop, name lookups, standard streams.
constexpr std::size_t spare = 64;
} // namespace

std::size_t fit_connections(std::size_t connections, std::size_t per_connection, std::size_t reserved) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return connections;
    const std::size_t aside = spare + reserved;
    // Example: 1000 connections of 2 descriptors each, with nothing reserved, want 2000 + 64 =
    // 2064 descriptors.
    const rlim_t wanted = static_cast<rlim_t>(connections * per_connection + aside);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        // If the raise is refused, the old limit stays in `limit` and the count below is taken
        // from it.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return connections;
    // Example: with a soft limit of 1024 and 64 set aside, 960 usable descriptors at 2 each give
    // 480 connections. A limit at or below the reserve still yields 1.
    const auto usable = static_cast<std::size_t>(limit.rlim_cur) > aside ? limit.rlim_cur - aside : 0;
    return std::max<std::size_t>(1, usable / per_connection);
}

} // namespace brkn::proxy
