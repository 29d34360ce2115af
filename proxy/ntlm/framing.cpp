#include "framing.hpp"

#include "framing_fields.hpp"
#include "http_head.hpp"
#include "options.hpp"

namespace brkn::ntlm {

void keep_framing_fields(http::fields& fields) {
    std::string listed;
    for (const auto& field : fields) {
        if (field.name() != http::field::connection)
            continue;
        if (!listed.empty())
            listed += ", ";
        listed.append(field.value().data(), field.value().size());
    }
    const std::string kept = proxy::connection_without_framing(listed);
    if (proxy::split_list(kept).size() == proxy::split_list(listed).size())
        return;
    fields.erase(http::field::connection);
    if (!kept.empty())
        fields.set(http::field::connection, kept);
}

bool unframed_transfer_coding(const http::fields& fields, bool chunked) {
    bool present = false;
    std::string codings;
    for (const auto& field : fields) {
        if (field.name() != http::field::transfer_encoding)
            continue;
        codings.append(present ? ", " : "").append(field.value().data(), field.value().size());
        present = true;
    }
    return present && !(chunked && proxy::ends_in_chunked(codings));
}

} // namespace brkn::ntlm
