// Finding heads and choosing their reader; the readers are plain_head_reader.cpp and
// full_head_reader.cpp.
#include "http_head.hpp"

#include "head_fields.hpp"
#include "options.hpp"

#include <algorithm>

namespace brkn::proxy {
namespace {

// Linear, case-insensitive search that returns the first field with the name, so later duplicates
// are never seen. The pointer is valid only while the list is unchanged.
const std::string* find_field(const header_list& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (iequals(key, name))
            return &value;
    return nullptr;
}

} // namespace

const std::string* request_head::field(std::string_view name) const {
    return find_field(fields, name);
}

const std::string* response_head::field(std::string_view name) const {
    return find_field(fields, name);
}

std::size_t find_head_end(std::string_view data, std::size_t searched_from) {
    const std::size_t start = skip_leading_empty_lines(data);
    // Only CRLF pairs so far, or CRLF pairs followed by a lone CR, mean no head has started: 0
    // asks for more data instead of taking the empty lines as a head.
    if (start == data.size() || (start + 1 == data.size() && data[start] == '\r'))
        return 0;
    // The blank line may straddle the previous end of the data, so the search resumes 3 bytes
    // before it: searched_from 10 resumes at 7.
    std::size_t from = searched_from > 3 ? searched_from - 3 : 0;
    // The search never starts before the head itself, so leading CRLF pairs are not mistaken for
    // the blank line that ends it.
    from = std::max(from, start);
    const auto end = data.find("\r\n\r\n", from);
    return end == std::string_view::npos ? 0 : end + 4;
}

head_error parse_request_head(std::string_view head, request_head& out) {
    // When the plain reader declines, Beast's parser reads the head and its error is returned.
    if (read_plain_request_head(head, out))
        return head_error::none;
    return read_any_request_head(head, out);
}

head_error parse_response_head(std::string_view head, bool head_request, response_head& out) {
    if (read_plain_response_head(head, head_request, out))
        return head_error::none;
    return read_any_response_head(head, head_request, out);
}

bool ends_in_chunked(std::string_view transfer_encoding) {
    std::string last;
    // Empty items are skipped and only the last non-empty coding is compared, so "gzip, chunked,"
    // still ends in chunked.
    for (auto& coding : split_list(transfer_encoding))
        if (!coding.empty())
            last = std::move(coding);
    return iequals(last, "chunked");
}

} // namespace brkn::proxy
