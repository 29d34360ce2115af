// The SOCKS5 credentials that keep each site on Tor circuits of its own: the user name is the
// request's site (site_of), the password a random nonce that new_identity() replaces. Tor's
// default IsolateSOCKSAuth gives streams with different credentials different circuits, so a new
// nonce moves every site to new circuits. With `none` no credentials are sent (one set of
// circuits for all).
#pragma once

#include <string>
#include <string_view>

namespace brkn::proxy {

enum class isolation_mode { none, site };

struct socks_credentials {
    std::string user;
    std::string password;
};

class socks_isolation {
public:
    explicit socks_isolation(isolation_mode mode = isolation_mode::none);

    isolation_mode mode() const { return mode_; }
    // Empty for `none`.
    socks_credentials credentials_for(std::string_view host) const;
    // What separates the pooled connections of `host` from those of other credentials: the site
    // and the nonce; empty for `none`.
    std::string pool_key(std::string_view host) const;
    void new_identity();

private:
    isolation_mode mode_;
    std::string nonce_;
};

// 16 hex digits from the kernel's CSPRNG (getrandom).
std::string random_nonce();

} // namespace brkn::proxy
