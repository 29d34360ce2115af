// Brknhttp: the browser's HTTP proxy on 127.0.0.1:6006; every request leaves through the SOCKS5
// parent (Tor). Single-threaded; SIGTERM or SIGINT end it at once; SIGUSR1 asks for a new
// identity (new SOCKS credentials for every site, idle upstream connections closed).
#include "descriptor_limit.hpp"
#include "error_page.hpp"
#include "http_options.hpp"
#include "listener.hpp"
#include "proxy_service.hpp"
#include "socks5_connector.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace brkn;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* usage = R"(Usage: Brknhttp [--] [name=value ...]
       Brknhttp -h | --help

The browser's HTTP proxy: it listens on proxyAddress:proxyPort and sends every request, and every
CONNECT tunnel, through the SOCKS5 parent (Tor's SocksPort on this machine). Each name=value sets
one option; an unknown name, an option given twice or a bad value ends it with exit status 2.
The options, with their defaults:
  proxyAddress=127.0.0.1           address to listen on
  proxyPort=6006                   port to listen on
  allowedClients=127.0.0.1         client addresses or networks served (a 403 page for others)
  allowedPorts=1-65535             server ports plain requests may go to
  tunnelAllowedPorts=1-65535       server ports CONNECT may go to
  proxyName=localhost              the name on the proxy's own pages
  socksParentProxy=localhost:9050  the SOCKS5 parent: localhost or a loopback address, and a port
  socksProxyType=socks5            the only type
  socksIsolation=site              site: each site (registrable domain, e.g. example.co.uk for
                                   www.example.co.uk) on Tor circuits of its own, by a SOCKS5 user
                                   name and password; SIGUSR1 gives every site new ones. none: no
                                   authentication, one set of circuits for all
  censoredHeaders=from,accept-language,x-pad,link
                                   header fields removed both ways, and from the first request
                                   head a client sends into a tunnel
  censorReferer=maybe              Referer: false keeps it, true removes it, maybe keeps it only
                                   for the same host
  maxConnectionAge=5m              how long a server connection is reused
  maxConnectionRequests=120        how many requests a server connection carries
  serverSlots=2                    connections per server a request may open on its own
  serverMaxSlots=8                 connections per server kept and opened ahead; a request that
                                   would wait for one longer than half a second opens one of its
                                   own, closed after its exchange
  chunkHighMark=33554432           bytes all transfer buffers together may hold
  cacheIsShared=false              accepted; there is no cache
  diskCacheRoot="" localDocumentRoot="" disableLocalInterface=true disableConfiguration=true
                                   accepted only with these values (features it does not have)
)";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "Brknhttp: %s\n", message.c_str());
    std::exit(2);
}

proxy::proxy_settings settings_from(const http::http_options& o) {
    proxy::proxy_settings s;
    s.proxy_name = o.proxy_name;
    s.allowed_ports = o.allowed_ports;
    s.tunnel_ports = o.tunnel_allowed_ports;
    s.rules.censored = o.censored_headers;
    s.rules.referer = o.censor_referer;
    s.pool.slots = o.server_slots;
    s.pool.max_slots = o.server_max_slots;
    s.pool.max_age = o.max_connection_age;
    s.pool.max_requests = o.max_connection_requests;
    s.buffer_high_mark = static_cast<std::size_t>(o.chunk_high_mark);
    // A client connection, its upstream connection and a share of the idle pooled ones; and two
    // descriptors for each pipe that tunnels splice through.
    s.max_connections = proxy::fit_connections(s.max_connections, 3, 2 * s.max_pipes);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const auto parsed = http::parse_http_options(args);
    if (!parsed.options)
        die(parsed.error);
    const auto& options = *parsed.options;

    std::signal(SIGPIPE, SIG_IGN);
    // One thread runs the loop and owns every socket: the reactor needs no locks.
    asio::io_context io(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO);
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

    // The option parser accepted only a parent that has an address.
    const tcp::endpoint parent(*http::socks_parent_address(options.socks_parent), options.socks_parent.port);
    proxy::socks5_connector connector(parent, options.socks_isolation);
    proxy::proxy_service service(io.get_executor(), settings_from(options), connector);
    // New Identity: handled on the loop, between exchanges' steps, so that the very next request
    // of every site opens a connection under the new nonce.
    asio::signal_set identity_signal(io, SIGUSR1);
    std::function<void(const boost::system::error_code&, int)> on_identity =
        [&](const boost::system::error_code& ec, int) {
            if (ec)
                return;
            service.new_identity();
            std::fputs("Brknhttp: new identity: idle upstream connections closed\n", stderr);
            identity_signal.async_wait(on_identity);
        };
    identity_signal.async_wait(on_identity);
    const tcp::endpoint endpoint(asio::ip::make_address(options.proxy_address), options.proxy_port);
    std::optional<proxy::listener> listener;
    try {
        listener.emplace(
            io.get_executor(), endpoint, options.allowed_clients,
            proxy::error_response(403, "This proxy does not serve your address.", options.proxy_name),
            [&](tcp::socket client) { service.serve(std::move(client)); });
    } catch (const boost::system::system_error& e) {
        die("cannot listen on " + options.proxy_address + ":" + std::to_string(options.proxy_port) + ": " +
            e.code().message());
    }
    listener->start();
    io.run();
    // Open connections are simply dropped: the kernel closes them as the process ends.
    std::fflush(nullptr);
    std::_Exit(0);
}
