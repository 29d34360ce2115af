#include "peer_check.hpp"

#include "proc_net_tcp.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brkn::proxy {

namespace {

// The records of sockets whose owner the kernel does not keep: request sockets (reported as
// SYN_RECV, uid 0) and TIME_WAIT remnants (uid 0). Uid 0 there means "nobody", not root.
bool names_no_owner(unsigned state) {
    return state == TCP_SYN_RECV || state == TCP_TIME_WAIT;
}

// A v4-mapped IPv6 address is the IPv4 socket's address as the kernel keys it.
asio::ip::address plain(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

void put_address(const asio::ip::address& a, __be32 (&out)[4]) {
    if (a.is_v4()) {
        const auto bytes = a.to_v4().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    } else {
        const auto bytes = a.to_v6().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

// An endpoint of a record; an IPv6 socket's v4-mapped address comes back as the IPv4 one.
tcp::endpoint endpoint_of(unsigned family, const __be32 (&words)[4], __be16 port) {
    if (family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), words, bytes.size());
        return {asio::ip::address_v4(bytes), ntohs(port)};
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    return {plain(asio::ip::address_v6(bytes)), ntohs(port)};
}

std::string why_not(std::optional<uid_t> owner) {
    if (!owner)
        return "has no owner the system can name";
    return "belongs to another user (uid " + std::to_string(*owner) + ")";
}

} // namespace

peer_check::peer_check()
    : self_(::geteuid()) {
    netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink_ < 0)
        return;
    // The kernel answers while the request is being sent; the limit only bounds a kernel that
    // never does.
    const timeval limit{1, 0};
    ::setsockopt(netlink_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(netlink_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

peer_check::~peer_check() {
    if (netlink_ >= 0)
        ::close(netlink_);
}

peer_check::found peer_check::ask_netlink(const tcp::endpoint& local, const tcp::endpoint& remote,
                                          bool listener, uid_t& uid) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence_;
    request.body.sdiag_family = local.address().is_v4() ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = htons(local.port());
    request.body.id.idiag_dport = htons(remote.port());
    put_address(local.address(), request.body.id.idiag_src);
    put_address(remote.address(), request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink_, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return found::failed;

    alignas(nlmsghdr) char reply[8192];
    // A reply to an earlier request that timed out may still be queued: skip other sequences.
    for (int reads = 0; reads < 4; ++reads) {
        ssize_t n = ::recv(netlink_, reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR)
            n = ::recv(netlink_, reply, sizeof reply, 0);
        if (n <= 0)
            return found::failed;
        int left = static_cast<int>(n);
        for (auto* m = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_seq != sequence_)
                continue;
            if (m->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
                if (m->nlmsg_len < NLMSG_LENGTH(sizeof *e))
                    return found::failed;
                return e->error == -ENOENT ? found::none : found::failed;
            }
            if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY || m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return found::failed;
            const auto* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
            const auto& id = record->id;
            // Asked for a connection, the kernel answers with the listener on the local end when no
            // connection matches; asked for a listener, with nothing else.
            const bool is_listener = record->idiag_state == TCP_LISTEN;
            if (is_listener != listener || id.idiag_sport != request.body.id.idiag_sport)
                return found::none;
            if (!listener && (endpoint_of(record->idiag_family, id.idiag_src, id.idiag_sport) != local ||
                              endpoint_of(record->idiag_family, id.idiag_dst, id.idiag_dport) != remote))
                return found::none;
            if (names_no_owner(record->idiag_state))
                return found::no_owner;
            uid = record->idiag_uid;
            return found::owner;
        }
    }
    return found::failed;
}

std::optional<uid_t> peer_check::owner_of(const tcp::endpoint& local, const tcp::endpoint& remote,
                                          bool listener) {
    if (netlink_ >= 0) {
        uid_t uid = 0;
        switch (ask_netlink(local, remote, listener, uid)) {
        case found::owner:
            return uid;
        case found::no_owner:
        case found::none:
            return std::nullopt;
        case found::failed:
            break;
        }
    }
    return listener ? proc_net_tcp::listener_owner(local) : proc_net_tcp::connection_owner(local, remote);
}

std::optional<uid_t> peer_check::connection_owner(const tcp::endpoint& local_end,
                                                  const tcp::endpoint& remote_end) {
    const tcp::endpoint local(plain(local_end.address()), local_end.port());
    const tcp::endpoint remote(plain(remote_end.address()), remote_end.port());
    if (local.address().is_v4() != remote.address().is_v4())
        return std::nullopt;
    return owner_of(local, remote, false);
}

std::optional<uid_t> peer_check::listener_owner(const tcp::endpoint& local_end) {
    const tcp::endpoint local(plain(local_end.address()), local_end.port());
    // No connection has a remote end of port 0, so the kernel's lookup ends at the listener that a
    // connection to `local` would reach.
    const tcp::endpoint nowhere(local.address().is_v4() ? tcp::v4() : tcp::v6(), 0);
    return owner_of(local, nowhere, true);
}

std::string peer_check::foreign_client(const tcp::socket& accepted) {
    error_code ec;
    const auto local = accepted.local_endpoint(ec);
    const auto remote = accepted.remote_endpoint(ec);
    if (ec)
        return "has no owner the system can name";
    const auto owner = connection_owner(remote, local);
    return owner == self_ ? std::string{} : why_not(owner);
}

std::string peer_check::foreign_server(const tcp::socket& connected) {
    error_code ec;
    const auto local = connected.local_endpoint(ec);
    const auto remote = connected.remote_endpoint(ec);
    if (ec)
        return "has no owner the system can name";
    auto owner = connection_owner(remote, local);
    if (!owner)
        owner = listener_owner(remote);
    return owner == self_ ? std::string{} : why_not(owner);
}

} // namespace brkn::proxy
