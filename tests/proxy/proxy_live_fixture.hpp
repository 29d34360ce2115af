// The engine with the application's rewrite rules, between test clients and a test SOCKS server
// leading to a test origin, all on loopback.
#pragma once

#include "proxy_fixture.hpp"
#include "test_servers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace brkn::test {

// Bounded polling for a state the proxy reaches on its own thread.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    for (const auto give_up = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (condition())
            return true;
    return condition();
}

class ProxyLive : public ::testing::Test {
protected:
    void start(proxy::proxy_settings settings = {},
               proxy::address_set allowed = *proxy::address_set::parse("127.0.0.1")) {
        settings.rules.censored = {"from", "accept-language", "x-pad", "link"};
        settings.rules.referer = proxy::referer_policy::maybe;
        proxy =
            std::make_unique<running_proxy>(std::move(settings), socks.port(), std::move(allowed), isolation);
    }
    std::string url(std::string_view path, std::string_view host = "origin.test") const {
        return "http://" + std::string(host) + ":" + std::to_string(origin.port()) + std::string(path);
    }
    std::string get(std::string_view path, std::string_view extra = "") const {
        return "GET " + url(path) + " HTTP/1.1\r\nHost: origin.test\r\n" + std::string(extra) + "\r\n";
    }
    // An exchange on a fresh connection.
    std::optional<test_client::reply> fetch(const std::string& request, bool head = false) {
        test_client client(proxy->port());
        client.send(request);
        return client.read_reply(head);
    }

    test_origin origin;
    test_socks socks;
    proxy::isolation_mode isolation = proxy::isolation_mode::none; // before start()
    std::unique_ptr<running_proxy> proxy;
};

} // namespace brkn::test
