/*
 * Builds the proxy's own error responses. reason_phrase maps a status code to its text,
 * html_escape replaces the characters that HTML markup treats specially, and error_response
 * combines both into a complete HTTP/1.1 response with a small HTML page.
 */
#include "error_page.hpp"

namespace brkn::proxy {

// Any status not listed gets the generic "Error", so 418 still yields the line "418 Error".
std::string_view reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

std::string html_escape(std::string_view text) {
    std::string out;
    // The input length is only a lower bound: each escaped character grows the output, and one '<'
    // becomes four bytes.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string error_response(int status, std::string_view text, std::string_view proxy_name) {
    const std::string title = std::to_string(status) + " " + std::string(reason_phrase(status));
    // The message and the proxy name are both escaped, so markup in either appears as text. The
    // body is built before the head because Content-Length must count its bytes.
    std::string body = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head>\n<body><h1>" +
                       title + "</h1>\n<p>" + html_escape(text) + "</p>\n<hr><address>" +
                       html_escape(proxy_name) + "</address></body></html>\n";
    std::string out = "HTTP/1.1 " + title + "\r\nContent-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace brkn::proxy
