// Bytes from a client: the head is found, parsed, its target read and the upstream request built;
// whatever follows is fed to the chunked-body scanner. The same bytes are also read as a response.
// A rebuilt head must frame its body exactly as the head it came from: where the two disagree, one
// message could be read as two.
#include "chunked.hpp"
#include "header_rewrite.hpp"
#include "http_head.hpp"
#include "options.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace brkn::proxy;

namespace {

void check_same_framing(body_framing before, std::uint64_t length_before, body_framing after,
                        std::uint64_t length_after) {
    if (before != after || (before == body_framing::length && length_before != length_after))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = find_head_end(input.substr(0, max_head_size + 4));
    const auto head = input.substr(0, end);
    request_head request;
    if (end && parse_request_head(head, request) == head_error::none) {
        const rewrite_rules rules{{"from", "accept-language", "x-pad", "link", "content-length"},
                                  referer_policy::maybe};
        if (auto target = request.method == "CONNECT" ? parse_connect_target(request.target)
                                                      : parse_absolute_target(request.target)) {
            const auto upstream = build_upstream_request(request, *target, rules);
            if (find_head_end(upstream) != upstream.size())
                __builtin_trap(); // the rebuilt head must be exactly one head
            // CONNECT opens a tunnel: no request head goes upstream for it.
            request_head rebuilt;
            if (request.method != "CONNECT") {
                if (parse_request_head(upstream, rebuilt) != head_error::none)
                    __builtin_trap();
                check_same_framing(request.framing, request.content_length, rebuilt.framing,
                                   rebuilt.content_length);
            }
        }
        for (const auto& [name, value] : request.fields)
            if (iequals(name, "connection"))
                for (const auto& token : split_list(connection_without_framing(value)))
                    if (is_framing_field(token))
                        __builtin_trap();
        body_cursor body(request.framing, request.content_length, true);
        auto rest = input.substr(end);
        while (!rest.empty() && !body.done() && !body.failed()) {
            const auto n = body.take(rest.substr(0, 7)); // small pieces exercise every split
            if (n > rest.size())
                __builtin_trap();
            if (n == 0)
                break;
            rest.remove_prefix(n);
        }
    }
    response_head response;
    const bool head_request = size % 2 == 0;
    if (end && parse_response_head(head, head_request, response) == head_error::none) {
        client_response_form form{size % 7 != 0, size % 3 == 0, size % 5 == 0};
        form.dechunk = form.dechunk && response.framing == body_framing::chunked;
        const auto to_client =
            build_client_response(response, {{"link", "transfer-encoding"}, referer_policy::keep}, form);
        response_head rebuilt;
        if (parse_response_head(to_client, head_request, rebuilt) != head_error::none)
            __builtin_trap();
        // Without chunk framing, an HTTP/1.0 client's body ends with the connection.
        check_same_framing(form.dechunk ? body_framing::until_close : response.framing,
                           response.content_length, rebuilt.framing, rebuilt.content_length);
    }
    return 0;
}
