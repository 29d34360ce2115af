// Per-site SOCKS credentials: the site of a host, the RFC 1929 messages and replies, the nonce.
#include "site.hpp"
#include "socks5.hpp"
#include "socks_isolation.hpp"

#include <gtest/gtest.h>

namespace brkn::proxy {
namespace {

// The site is the registrable domain, lowercased and without a trailing dot. IP literals,
// single-label names and a bare public suffix such as co.uk stay themselves.
TEST(Site, RegistrableDomainOrTheHostItself) {
    for (const auto& [host, site] :
         std::vector<std::pair<std::string, std::string>>{{"a.example.com", "example.com"},
                                                          {"b.example.com", "example.com"},
                                                          {"example.org", "example.org"},
                                                          {"x.y.bbc.co.uk", "bbc.co.uk"},
                                                          {"WWW.Example.COM.", "example.com"},
                                                          {"192.0.2.7", "192.0.2.7"},
                                                          {"2001:DB8::A", "2001:db8::a"},
                                                          {"localhost", "localhost"},
                                                          {"co.uk", "co.uk"}})
        EXPECT_EQ(site_of(host), site) << host;

    // The longest host a request may name keeps its registrable domain; a longer name (no request
    // target can be one) keeps its last 255 bytes.
    std::string longest;
    // Adds 8-byte labels until 20 more bytes would reach 255: 232 + 20 is under 255, so one more
    // label gives 240 bytes, and with "example.com" the host is 251 bytes.
    while (longest.size() + 20 < 255)
        longest += "abcdefg.";
    EXPECT_EQ(site_of(longest + "example.com"), "example.com");
    const std::string labels = std::string(150, 'a') + "." + std::string(150, 'b');
    // The host is 150 + 1 + 150 = 301 bytes, so the site starts at offset 46: 104 'a', the dot and
    // 150 'b', which is 255 bytes.
    EXPECT_EQ(site_of(labels), labels.substr(labels.size() - 255));
}

TEST(Socks5UserPassword, MessagesAndReplies) {
    using namespace socks5;
    // Version 5, one method offered, method 2 (user name and password).
    EXPECT_EQ(greeting(method::user_password), std::string("\x05\x01\x02", 3));
    // Version 1, then each field after its length byte: 11 for "example.com", 8 for the password.
    EXPECT_EQ(*user_password_request("example.com", "0123abcd"), "\x01\x0b"
                                                                 "example.com\x08"
                                                                 "0123abcd");
    // A 255-byte user gives 1 + 1 + 255 + 1 + 1 = 259 bytes. A 256-byte user does not fit a length
    // byte, and an empty user is refused.
    EXPECT_EQ(user_password_request(std::string(255, 'u'), "p")->size(), 259u);
    EXPECT_FALSE(user_password_request(std::string(256, 'u'), "p"));
    EXPECT_FALSE(user_password_request("", "p"));

    const std::string server = "127.0.0.1:9050";
    std::string why;
    // One byte cannot hold the reply yet, so more input is needed.
    EXPECT_EQ(parse_method_reply("\x05", why, method::user_password, server), parse_status::more);
    EXPECT_EQ(parse_method_reply("\x05\x02", why, method::user_password, server), parse_status::ok);
    // 0xFF means no offered method is acceptable.
    EXPECT_EQ(parse_method_reply("\x05\xff", why, method::user_password, server), parse_status::failed);
    EXPECT_EQ(why, "the SOCKS proxy 127.0.0.1:9050 does not accept a user name and password, which keeps "
                   "each site on circuits of its own");
    // No authentication in place of the credentials would put every site on shared circuits.
    EXPECT_EQ(parse_method_reply(std::string("\x05\x00", 2), why, method::user_password, server),
              parse_status::failed);
    EXPECT_NE(why.find("127.0.0.1:9050 chose no authentication"), std::string::npos) << why;

    EXPECT_EQ(parse_user_password_reply("\x01", why, server), parse_status::more);
    // std::string with an explicit length keeps the zero byte that a plain literal would end at.
    EXPECT_EQ(parse_user_password_reply(std::string("\x01\x00", 2), why, server), parse_status::ok);
    EXPECT_EQ(parse_user_password_reply("\x01\x01", why, server), parse_status::failed);
    EXPECT_NE(why.find("127.0.0.1:9050 refused the user name and password"), std::string::npos) << why;
    // A reply whose version is 5 instead of 1 fails.
    EXPECT_EQ(parse_user_password_reply(std::string("\x05\x00", 2), why, server), parse_status::failed);
}

// In site mode the user name is the site and the password is 16 hex digits. Hosts of one site
// share a pool key and different sites get different keys.
TEST(SocksIsolation, OneUserPerSiteOnePasswordPerIdentity) {
    socks_isolation isolation(isolation_mode::site);
    const auto a = isolation.credentials_for("a.example.com");
    EXPECT_EQ(a.user, "example.com");
    EXPECT_EQ(a.password.size(), 16u);
    EXPECT_EQ(a.password.find_first_not_of("0123456789abcdef"), std::string::npos) << a.password;
    EXPECT_EQ(isolation.pool_key("a.example.com"), isolation.pool_key("b.example.com"));
    EXPECT_NE(isolation.pool_key("example.com"), isolation.pool_key("example.org"));

    const std::string key(isolation.pool_key("example.com"));
    // A new identity changes the password for the same site and the pool key with it.
    isolation.new_identity();
    EXPECT_NE(isolation.credentials_for("a.example.com").password, a.password);
    EXPECT_NE(isolation.pool_key("example.com"), key);
    // Mode none gives an empty pool key.
    EXPECT_TRUE(socks_isolation(isolation_mode::none).pool_key("example.com").empty());
}

} // namespace
} // namespace brkn::proxy
