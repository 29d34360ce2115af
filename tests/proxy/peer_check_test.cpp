// The same-user check against real loopback sockets: through netlink and through /proc/net/tcp,
// the exact four-tuple only, and the listener that answers for a connection it has not taken yet.
#include "other_user.hpp"
#include "peer_check.hpp"
#include "proc_net_tcp.hpp"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace brkn::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
namespace proc = proxy::proc_net_tcp;

// A listener of this user on `address`:<ephemeral>; nullopt where that address is not configured.
std::optional<tcp::acceptor> own_listener(asio::io_context& io, const char* address,
                                          bool defer_accept = false) {
    error_code ec;
    tcp::acceptor acceptor(io);
    const tcp::endpoint at(asio::ip::make_address(address), 0);
    acceptor.open(at.protocol(), ec);
    if (!ec)
        acceptor.bind(at, ec);
    if (!ec)
        acceptor.listen(16, ec);
    if (ec)
        return std::nullopt;
    const int seconds = 10;
    if (defer_accept)
        ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    return acceptor;
}

TEST(PeerCheck, OwnConnectionsAreFoundByTheirExactFourTuple) {
    asio::io_context io;
    proxy::peer_check check;
    ASSERT_TRUE(check.uses_netlink());
    for (const char* address : {"127.0.0.1", "::1"}) {
        auto server = own_listener(io, address);
        if (!server && std::string(address) == "::1")
            continue; // no IPv6 loopback here
        ASSERT_TRUE(server) << address;
        tcp::socket client(io);
        client.connect(server->local_endpoint());
        tcp::socket accepted = server->accept();
        const auto c = client.local_endpoint();
        const auto s = client.remote_endpoint();

        EXPECT_EQ(check.foreign_client(accepted), "") << address;
        EXPECT_EQ(check.foreign_server(client), "") << address;
        EXPECT_EQ(check.connection_owner(c, s), ::geteuid()) << address;
        EXPECT_EQ(proc::connection_owner(c, s), ::geteuid()) << address;
        EXPECT_EQ(proc::listener_owner(s), ::geteuid()) << address;
        // Asked for a connection nobody has, the kernel's lookup ends at the listener on its local
        // end: that is no answer.
        const tcp::endpoint elsewhere(c.address(), 1);
        EXPECT_FALSE(check.connection_owner(s, elsewhere)) << address;
        EXPECT_FALSE(proc::connection_owner(s, elsewhere)) << address;
    }

    // A client on an IPv6 socket that reaches an IPv4 listener through a v4-mapped address.
    auto server = own_listener(io, "127.0.0.1");
    ASSERT_TRUE(server);
    tcp::socket client(io);
    client.connect({asio::ip::make_address("::ffff:127.0.0.1"), server->local_endpoint().port()});
    tcp::socket accepted = server->accept();
    EXPECT_EQ(check.foreign_client(accepted), "");
}

TEST(PeerCheck, AConnectionItsListenerHasNotTakenYetIsJudgedByTheListener) {
    // TCP_DEFER_ACCEPT keeps the server's side a request socket, whose record names no owner.
    asio::io_context io;
    proxy::peer_check check;
    auto server = own_listener(io, "127.0.0.1", true);
    ASSERT_TRUE(server);
    tcp::socket client(io);
    client.connect(server->local_endpoint());
    EXPECT_FALSE(check.connection_owner(client.remote_endpoint(), client.local_endpoint()));
    EXPECT_EQ(check.foreign_server(client), "");
}

TEST(PeerCheck, AnotherUsersSocketsAreNamed) {
    if (!can_be_another_user())
        GTEST_SKIP() << "only root can open sockets as another user";
    asio::io_context io;
    proxy::peer_check check;
    for (const bool defer_accept : {false, true}) {
        foreign_listener server(defer_accept);
        ASSERT_NE(server.port(), 0);
        tcp::socket client(io);
        client.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        const auto c = client.local_endpoint();
        const auto s = client.remote_endpoint();
        // A request socket's record says uid 0; root must not take that for itself.
        const auto why = check.foreign_server(client);
        EXPECT_NE(why.find("another user (uid 65534)"), std::string::npos) << why << defer_accept;
        EXPECT_EQ(check.listener_owner(s), nobody);
        EXPECT_EQ(proc::listener_owner(s), nobody);
        if (!defer_accept) {
            EXPECT_EQ(check.connection_owner(s, c), nobody);
            EXPECT_EQ(proc::connection_owner(s, c), nobody);
        }
    }
}

} // namespace
} // namespace brkn::test
