// libFuzzer entry for the challenge parser: raw messages and the base64 header form.
#include "ntlm_message.hpp"
#include "proxy_auth.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brkn::ntlm;
    std::string why;
    if (const auto c = parse_challenge(std::span(data, size), &why)) {
        // A parsed challenge must always yield an authenticate message or a stated refusal.
        const credentials who{"Domain", "User", "Password"};
        const auto auth = authenticate_message(*c, who, authenticate_inputs{}, &why);
        if (!auth && why.empty())
            __builtin_trap();
    } else if (why.empty()) {
        __builtin_trap();
    }
    offered_schemes offered;
    read_proxy_authenticate(std::string_view(reinterpret_cast<const char*>(data), size), offered);
    if (!offered.ntlm_token.empty())
        (void)challenge_from_token(offered.ntlm_token);
    return 0;
}
