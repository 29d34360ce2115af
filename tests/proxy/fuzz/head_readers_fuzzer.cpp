// Any bytes, read as a request head and as a response head (to a GET and to a HEAD) by the plain
// reader and by the full one: a head the plain reader takes must read exactly as the full reader
// reads it, field for field. The proxy reads each head into memory an earlier exchange left, so
// the same bytes are also read into heads that hold whatever the inputs before left in them, and
// must read exactly as into a fresh head.
#include "http_head.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace brkn::proxy;

namespace {

void check(bool same) {
    if (!same)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    request_head plain_request;
    if (read_plain_request_head(input, plain_request)) {
        request_head full;
        check(read_any_request_head(input, full) == head_error::none);
        check(plain_request == full);
    }
    for (const bool head_request : {false, true}) {
        response_head plain;
        if (!read_plain_response_head(input, head_request, plain))
            continue;
        response_head full;
        check(read_any_response_head(input, head_request, full) == head_error::none);
        check(plain == full);
    }

    // Kept from input to input, as the proxy keeps sets of heads from exchange to exchange.
    static request_head kept_request;
    request_head fresh_request;
    const head_error request_error = parse_request_head(input, fresh_request);
    check(parse_request_head(input, kept_request) == request_error);
    check(request_error != head_error::none || kept_request == fresh_request);
    static response_head kept_response[2];
    for (const bool head_request : {false, true}) {
        response_head fresh;
        const head_error error = parse_response_head(input, head_request, fresh);
        response_head& kept = kept_response[head_request ? 1 : 0];
        check(parse_response_head(input, head_request, kept) == error);
        check(error != head_error::none || kept == fresh);
    }
    return 0;
}
