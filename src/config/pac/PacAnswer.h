#pragma once

#include <QString>
#include <optional>

// What the answer of a script's FindProxyForURL asks for, read the way the lookup hands it on: Start
// can give Tor one HTTP parent proxy, so the first PROXY, HTTP or HTTPS entry of the list is taken
// ("PROXY a:3128; PROXY b:3128" gives a:3128). An answer with DIRECT entries and no proxy entry means
// a direct connection. Anything else (empty text, only SOCKS or unknown entries) is no answer.
struct PacChoice {
    enum class Kind { None, Direct, Proxy };
    Kind kind = Kind::None;
    QString proxy; // "host:port" of the chosen entry when kind is Proxy, as the script wrote it
};

PacChoice choosePacProxy(const QString& answer);

// Splits a proxy "address:port" into the two texts Start uses: the address is what stands before the
// first colon (an IPv6 address in brackets is kept whole, brackets included), the port the decimal
// text of the number after it. False, with both outputs untouched, when the port is missing or not
// a number.
bool splitProxyString(const QString& proxy, QString& address, QString& port);
