#pragma once

#include <boost/beast/http/fields.hpp>

namespace brkn::ntlm {

namespace http = boost::beast::http;

// Drops the framing fields (Content-Length, Transfer-Encoding, Host) from the names a message's
// Connection fields list before the message is passed on: a next hop that honours Connection
// would otherwise drop them while the body is still relayed by their framing.
void keep_framing_fields(http::fields& fields);

} // namespace brkn::ntlm
