// A proxy_service with a SOCKS5 connector and listener on 127.0.0.1:<ephemeral>, running on its
// own thread, stopped in order at the end of the test.
#pragma once

#include "listener.hpp"
#include "proxy_service.hpp"
#include "socks5_connector.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <memory>
#include <thread>

namespace brkn::test {

class running_proxy {
public:
    running_proxy(proxy::proxy_settings settings, std::uint16_t socks_port,
                  proxy::address_set allowed = *proxy::address_set::parse("127.0.0.1"),
                  proxy::isolation_mode isolation = proxy::isolation_mode::none);
    ~running_proxy();

    std::uint16_t port() const { return port_; }

    // Runs `f` on the proxy's thread and returns its result.
    template <class F>
    auto on_loop(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(*io_, [&task] { task(); });
        return result.get();
    }

    proxy::proxy_service& service() { return *service_; }

private:
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<proxy::socks5_connector> connector_;
    std::unique_ptr<proxy::proxy_service> service_;
    std::unique_ptr<proxy::listener> listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace brkn::test
