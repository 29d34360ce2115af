/*
 * Keeps the nonce and a bounded cache from each host to its site and pool key. credentials_for and
 * pool_key both read through known(); new_identity replaces the nonce and empties the cache, so no
 * key built on the old nonce is handed out again.
 */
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
    // getrandom may fill fewer bytes than asked or be interrupted, so it is called until all 8 are
    // filled. EINTR is retried; any other error throws.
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
        // High nibble first: the byte 0x3a becomes "3a".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

} // namespace

socks_isolation::socks_isolation(isolation_mode mode)
    : mode_(mode)
    , nonce_(mode == isolation_mode::site ? random_nonce() : std::string()) {}

const socks_isolation::known_host& socks_isolation::known(std::string_view host) const {
    if (const auto it = hosts_.find(host); it != hosts_.end())
        return it->second;
    // At 4096 hosts the whole cache is dropped rather than one entry evicted; a reference returned
    // earlier then dangles, which is why pool_key is valid only until the next call.
    if (hosts_.size() >= 4096)
        hosts_.clear();
    known_host entry{site_of(host), {}};
    // The site, a space, then the nonce.
    entry.pool_key = entry.site + ' ' + nonce_;
    return hosts_.emplace(std::string(host), std::move(entry)).first->second;
}

socks_credentials socks_isolation::credentials_for(std::string_view host) const {
    if (mode_ == isolation_mode::none)
        return {};
    return {known(host).site, nonce_};
}

std::string_view socks_isolation::pool_key(std::string_view host) const {
    if (mode_ == isolation_mode::none)
        return {};
    return known(host).pool_key;
}

void socks_isolation::new_identity() {
    if (mode_ == isolation_mode::site)
        nonce_ = random_nonce();
    hosts_.clear();
}

} // namespace brkn::proxy
