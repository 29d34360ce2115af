// The framing fields that both proxies keep, whatever a message's Connection field lists.
#pragma once

#include <string>
#include <string_view>

namespace brkn::proxy {

// Fields that say where a message ends and whom it is for: Content-Length, Transfer-Encoding,
// Host. Naming them in Connection does not make them hop-by-hop; dropping them while the body is
// still relayed by their framing would let the next hop read that body as a message of its own.
bool is_framing_field(std::string_view name);

// A Connection value without the framing fields it names, for a hop that passes Connection on;
// empty when nothing else was listed.
std::string connection_without_framing(std::string_view value);

} // namespace brkn::proxy
