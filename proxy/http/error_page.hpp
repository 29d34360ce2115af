// The proxy's own short responses (refusals and upstream failures). Pure.
#pragma once

#include <string>
#include <string_view>

namespace brkn::proxy {

std::string_view reason_phrase(int status);

// A complete HTTP/1.1 response with a small HTML page: the status, `text` (HTML-escaped) and the
// proxy's name at the bottom. The connection is always closed after it.
std::string error_response(int status, std::string_view text, std::string_view proxy_name);

std::string html_escape(std::string_view text);

} // namespace brkn::proxy
