#pragma once

#include "asio.h"

namespace brkn::ntlm {

// Copies bytes both ways until both directions have ended. An end of stream is passed on as a
// half close; an error, or `idle` without a byte moving either way, closes both sockets.
awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, std::chrono::steady_clock::duration idle);

} // namespace brkn::ntlm
