#pragma once

#include "ntlm_asio.hpp"

namespace brkn::ntlm {

// Drops the framing fields (Content-Length, Transfer-Encoding, Host) from the names a message's
// Connection fields list before the message is passed on: a next hop that honours Connection
// would otherwise drop them while the body is still relayed by their framing.
void keep_framing_fields(http::fields& fields);

// A message whose Transfer-Encoding is present but not read as chunked, both by Beast (`chunked`)
// and by the engine's stricter rule, has no end we could find (RFC 7230 3.3.3): a request is
// refused, a response is not passed on.
bool unframed_transfer_coding(const http::fields& fields, bool chunked);

template <class Parser>
bool unframed_request(const Parser& request) {
    return unframed_transfer_coding(request.get(), request.chunked());
}
template <class Parser>
bool unframed_response(const Parser& response) {
    // A response without a body (to HEAD, 1xx, 204, 304) is complete with its head.
    return !response.is_done() && unframed_request(response);
}

} // namespace brkn::ntlm
