// Replies from a SOCKS server, whole and in every prefix.
#include "socks5.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace brkn::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string why;
    socks5::parse_method_reply(input, why);
    socks5::parse_method_reply(input, why, socks5::method::user_password, "127.0.0.1:9050");
    socks5::parse_user_password_reply(input, why, "127.0.0.1:9050");
    for (std::size_t n = 0; n <= input.size(); ++n) {
        socks5::connect_reply reply;
        if (socks5::parse_connect_reply(input.substr(0, n), reply) == socks5::parse_status::ok &&
            reply.length > n)
            __builtin_trap(); // success is only reported for a reply that is all there
        socks5::reply_text(reply.code);
    }
    return 0;
}
