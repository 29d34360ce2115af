// A proxy's connection limit must fit under the process's limit on open descriptors: past that,
// accept() fails and every new client waits, the normal ones included.
#pragma once

#include <cstddef>

namespace brkn::proxy {

// Raises the soft limit on open descriptors (within the hard limit) so that `connections`
// connections of `per_connection` descriptors each fit, besides `reserved` ones (pipes, for
// one) and some to spare; returns how many connections fit under the limit in force afterwards,
// at most `connections`.
std::size_t fit_connections(std::size_t connections, std::size_t per_connection, std::size_t reserved = 0);

} // namespace brkn::proxy
