#include "site.hpp"

#include "options.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <libpsl.h>

namespace brkn::proxy {

namespace {

// libpsl would take the last two numbers of an IPv4 address for a domain.
bool ip_literal(const std::string& host) {
    if (host.find(':') != std::string::npos)
        return true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(host, ec);
    return !ec;
}

} // namespace

std::string site_of(std::string_view host) {
    std::string name = to_lower(host);
    while (name.size() > 1 && name.back() == '.')
        name.pop_back();
    if (!ip_literal(name)) {
        static const psl_ctx_t* const list = psl_builtin();
        if (const char* domain = list ? psl_registrable_domain(list, name.c_str()) : nullptr)
            name = domain;
    }
    // Request targets are at most 255 bytes (valid_host), and so is a registrable domain taken
    // from one. Anything longer keeps its last 255 bytes: the registrable end of a name is on the
    // right, and the same name is always cut the same way.
    if (name.size() > 255)
        name.erase(0, name.size() - 255);
    return name;
}

} // namespace brkn::proxy
