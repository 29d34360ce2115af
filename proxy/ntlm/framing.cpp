/*
 * Joins every Connection field into one comma-separated list and removes the framing names from
 * it. It rewrites the Connection fields only when that removal actually dropped a name.
 */
#include "framing.hpp"

#include "framing_fields.hpp"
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
    // Equal token counts mean nothing was removed, so the fields stay exactly as received.
    if (proxy::split_list(kept).size() == proxy::split_list(listed).size())
        return;
    fields.erase(http::field::connection);
    if (!kept.empty())
        fields.set(http::field::connection, kept);
}

} // namespace brkn::ntlm
