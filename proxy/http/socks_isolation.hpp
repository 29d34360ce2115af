// The SOCKS5 credentials that keep each site on Tor circuits of its own: the user name is the
// request's site (site_of), the password a random nonce that new_identity() replaces. Tor's
// default IsolateSOCKSAuth gives streams with different credentials different circuits, so a new
// nonce moves every site to new circuits. With `none` no credentials are sent (one set of
// circuits for all).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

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
    // and the nonce; empty for `none`. Valid until the next call.
    std::string_view pool_key(std::string_view host) const;
    void new_identity();

private:
    struct known_host {
        std::string site;
        std::string pool_key;
    };
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // site_of() costs a list lookup per label; a browser asks for the same few hosts again and
    // again, and keep-alive requests must not pay it each time.
    const known_host& known(std::string_view host) const;

    isolation_mode mode_;
    std::string nonce_;
    // Hosts asked for under the current nonce, bounded.
    mutable std::unordered_map<std::string, known_host, text_hash, std::equal_to<>> hosts_;
};

} // namespace brkn::proxy
