#pragma once

#include <QString>
#include <optional>

// What the parent proxy dialog decides without looking at its widgets.

// A field's text without the characters of code 32 or less at either end, as it is stored.
QString TrimField(const QString& text);

// Whether a text field can be stored as it is: the settings file holds one value per line, so a
// line break or a NUL character (pasted in) cannot be part of it.
bool FitsOneLine(const QString& text);

// The largest port a parent proxy can have.
constexpr int MaxPort = 65535;

// The stored number of the port field: 0 when it is empty after trimming, its decimal value when it
// holds only the digits 0 to 9 and is at most MaxPort, nothing otherwise.
std::optional<int> PortFromField(const QString& text);

// The port field's text for a stored number: empty for 0.
QString PortToField(int port);

// The four handlers whose enabling rules the dialog applies.
enum class ProxyRule { NoProxy, ManualProxy, AutoScript, Auth };

// Which groups of option controls one rule turns on or off; an empty optional leaves the group as
// it is. The radio buttons are never touched.
struct ProxyEnabling {
    std::optional<bool> address;   // address and port, with their labels
    std::optional<bool> scriptUrl; // script URL with its label
    std::optional<bool> auth;      // the Authentication box
    bool credentials = false;      // user name, password, domain, their labels and the note
};

// The rule's effect when the Authentication box is ticked (authTicked) or not.
ProxyEnabling EnablingFor(ProxyRule rule, bool authTicked);
