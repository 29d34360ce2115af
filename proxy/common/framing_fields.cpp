/*
 * Decides which field names count as framing and strips them from a Connection list. The tokens
 * that remain keep their order and are joined by a comma and a space.
 */
#include "framing_fields.hpp"

#include "options.hpp"

namespace brkn::proxy {

bool is_framing_field(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "host");
}

std::string connection_without_framing(std::string_view value) {
    std::string out;
    for (const auto& token : split_list(value)) {
        if (is_framing_field(token))
            continue;
        if (!out.empty())
            out.append(", ");
        out.append(token);
    }
    return out;
}

} // namespace brkn::proxy
