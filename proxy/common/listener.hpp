// Accepts connections on the proxy's address. A client whose socket is not this user's is closed
// at once, with one line on stderr; clients outside the allowed addresses get a 403 page.
#pragma once

#include "asio.hpp"
#include "options.hpp"
#include "peer_check.hpp"

#include <functional>
#include <string>

namespace brkn::proxy {

class listener {
public:
    using session_starter = std::function<void(tcp::socket)>;

    // Binds at once; throws boost::system::system_error when the address cannot be used.
    listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint, address_set allowed,
             std::string refusal, session_starter start);

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    void start();
    void close();

private:
    awaitable<void> accept_loop();

    tcp::acceptor acceptor_;
    address_set allowed_;
    peer_check peers_;
    std::string refusal_;
    session_starter start_;
};

// Sends `page` (a complete response) and closes once the client has closed too, or after a few
// seconds: closing with unread data would reset the connection and could destroy the page before
// the client reads it.
awaitable<void> answer_and_close(tcp::socket socket, std::string page);

} // namespace brkn::proxy
