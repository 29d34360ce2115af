#include "socks_isolation.hpp"

#include "site.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace brkn::proxy {

namespace {

// 16 hex digits from the kernel's CSPRNG.
std::string random_nonce() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const auto n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

} // namespace

socks_isolation::socks_isolation(isolation_mode mode)
    : mode_(mode)
    , nonce_(mode == isolation_mode::site ? random_nonce() : std::string()) {}

const std::string& socks_isolation::site(std::string_view host) const {
    std::string key(host);
    if (const auto it = sites_.find(key); it != sites_.end())
        return it->second;
    if (sites_.size() >= 4096)
        sites_.clear();
    auto site = site_of(host);
    return sites_.emplace(std::move(key), std::move(site)).first->second;
}

socks_credentials socks_isolation::credentials_for(std::string_view host) const {
    if (mode_ == isolation_mode::none)
        return {};
    return {site(host), nonce_};
}

std::string socks_isolation::pool_key(std::string_view host) const {
    if (mode_ == isolation_mode::none)
        return {};
    std::string key = site(host);
    key += ' ';
    key += nonce_;
    return key;
}

void socks_isolation::new_identity() {
    if (mode_ == isolation_mode::site)
        nonce_ = random_nonce();
}

} // namespace brkn::proxy
