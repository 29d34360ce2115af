// Bytes from a client: the head is found, parsed, its target read and the upstream request built;
// whatever follows is fed to the chunked-body scanner. The same bytes are also read as a response.
#include "chunked.hpp"
#include "header_rewrite.hpp"
#include "http_head.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace brkn::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = find_head_end(input.substr(0, max_head_size + 4));
    const auto head = input.substr(0, end);
    request_head request;
    if (end && parse_request_head(head, request) == head_error::none) {
        const rewrite_rules rules{{"from", "accept-language", "x-pad", "link"}, referer_policy::maybe};
        if (auto target = request.method == "CONNECT" ? parse_connect_target(request.target)
                                                      : parse_absolute_target(request.target)) {
            const auto upstream = build_upstream_request(request, *target, rules);
            if (find_head_end(upstream) != upstream.size())
                __builtin_trap();  // the rebuilt head must be exactly one head
        }
        body_cursor body(request.framing, request.content_length, true);
        auto rest = input.substr(end);
        while (!rest.empty() && !body.done() && !body.failed()) {
            const auto n = body.take(rest.substr(0, 7));  // small pieces exercise every split
            if (n > rest.size())
                __builtin_trap();
            if (n == 0)
                break;
            rest.remove_prefix(n);
        }
    }
    response_head response;
    if (end && parse_response_head(head, size % 2 == 0, response) == head_error::none)
        build_client_response(response, {{"link"}, referer_policy::keep}, {true, size % 3 == 0, size % 5 == 0});
    return 0;
}
