#include "proxy_fixture.hpp"

#include "error_page.hpp"

namespace brkn::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

running_proxy::running_proxy(proxy::proxy_settings settings, std::uint16_t socks_port,
                             proxy::address_set allowed, proxy::isolation_mode isolation)
    : io_(std::make_unique<asio::io_context>(1)) {
    connector_ = std::make_unique<proxy::socks5_connector>(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), socks_port), isolation);
    service_ = std::make_unique<proxy::proxy_service>(io_->get_executor(), std::move(settings), *connector_);
    listener_ = std::make_unique<proxy::listener>(
        io_->get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), std::move(allowed),
        proxy::error_response(403, "This proxy does not serve your address.", "test"),
        [this](tcp::socket client) { service_->serve(std::move(client)); });
    port_ = listener_->local_endpoint().port();
    listener_->start();
    thread_ = std::thread([this] { io_->run(); });
}

running_proxy::~running_proxy() {
    // Nothing that owns an I/O object may outlive the io_context, and the coroutines still
    // suspended in it refer to the service: stop accepting and pooling on the loop, stop the loop,
    // then destroy the io_context (and with it those coroutines) before the service.
    asio::post(*io_, [this] {
        listener_->close();
        service_->pool().shutdown();
        io_->stop();
    });
    thread_.join();
    listener_.reset();
    io_.reset();
    service_.reset();
    connector_.reset();
}

} // namespace brkn::test
