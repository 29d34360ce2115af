/*
 * Turns the launcher's word list into options and reads a password from standard input when asked
 * to. parse_command_line walks every word but the last, gives each word to the value of the most
 * recent option, then checks for repeated, missing and dash-led values. It joins each value with
 * single blanks, checks the text, and parses the listen [ADDR:]PORT and the final parent
 * HOST:PORT. Every failure comes back as one line of text, and no word that may belong to the
 * password is echoed in it.
 */
#include "command_line.hpp"

#include "text.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace brkn::ntlm {
namespace {

// from_chars on an unsigned stops at the first non-digit, so "8080x" fails the end check and "-1"
// fails with an error. An empty text, any value above 65535, and 0 unless allow_zero is set all
// give nullopt as well.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535 ||
        (value == 0 && !allow_zero))
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// HOST:PORT, with HOST in brackets for an IPv6 address.
bool split_host_port(std::string_view text, std::string& host, std::string_view& port) {
    // The last colon splits the text, so "[::1]:80" gives host "[::1]" and port "80" before the
    // brackets come off. An unbracketed host with a colon, such as "::1:80", is rejected, and so
    // is an empty host. An empty port passes here and is left for parse_port to refuse.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string_view::npos)
        return false;
    host = std::string(h);
    return !host.empty();
}

bool has_control_character(std::string_view text) {
    // Only bytes below 0x20 and DEL count; bytes of 0x80 and above pass, so UTF-8 text such as
    // accented names is not caught.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

command_line_result error(std::string text) {
    return {std::nullopt, std::move(text)};
}

} // namespace

// For example, "-d MY CORP -l 8080 -p -u bob proxy:3128" gives domain "MY CORP", listen "8080", an
// empty password (-p owns no words), user "bob" and parent proxy:3128. Each values slot stays
// nullopt until its option is seen, so an option present with no words differs from an absent one.
command_line_result parse_command_line(std::span<const std::string> words) {
    if (words.empty())
        return error("usage: Brknntlm [-b] -d DOMAIN -l [ADDR:]PORT -p PASSWORD|- -u USER HOST:PORT");

    constexpr std::array<std::string_view, 4> names{"-d", "-l", "-p", "-u"};
    std::array<std::optional<std::vector<std::size_t>>, 4> values;

    // The last word is left out of the scan, since it is always taken as the parent proxy.
    const std::size_t last = words.size() - 1;
    // The option whose value the next words are; none after -b, which takes no value.
    constexpr std::size_t none = names.size();
    std::size_t current = none;
    bool basic_only = false;
    for (std::size_t i = 0; i < last; ++i) {
        if (words[i] == "-b") {
            if (basic_only)
                return error("option -b is given twice");
            basic_only = true;
            // -b clears current, so a word right after it that is no option reaches the "outside
            // the options" error.
            current = none;
            continue;
        }
        std::size_t which = names.size();
        for (std::size_t n = 0; n < names.size(); ++n)
            if (words[i] == names[n])
                which = n;
        if (which < names.size()) {
            if (values[which])
                return error("option " + std::string(names[which]) + " is given twice");
            values[which].emplace();
            current = which;
        } else if (current != none) {
            values[current]->push_back(i);
        } else {
            return error("unexpected argument '" + words[i] + "' outside the options");
        }
    }
    // A final word that is an option name means the parent was left out; the word is named in the
    // message instead of being parsed as HOST:PORT.
    if (words[last] == "-b")
        return error("the parent proxy HOST:PORT is missing after -b");
    for (std::string_view name : names)
        if (words[last] == name)
            return error("the parent proxy HOST:PORT is missing after " + std::string(name));

    for (std::size_t n = 0; n < names.size(); ++n)
        if (!values[n])
            return error("option " + std::string(names[n]) + " is missing");

    const auto joined = [&](std::size_t n) {
        std::string out;
        for (std::size_t i : *values[n]) {
            if (!out.empty())
                out += ' ';
            out += words[i];
        }
        return out;
    };

    // A value never begins with '-': such a word is an option the launcher did not mean, or a value
    // that would read as one. "-p -" alone means the password comes on standard input.
    for (std::size_t n = 0; n < names.size(); ++n) {
        const auto& words_of_value = *values[n];
        for (std::size_t i : words_of_value) {
            if (!words[i].starts_with('-'))
                continue;
            // -p may hold "-" only as its single word; "-p - x" fails at the next check.
            if (n == 2 && words[i] == "-" && words_of_value.size() == 1)
                continue;
            if (n == 2)
                return error(
                    "the value of -p must not begin with '-' (\"-p -\" alone reads it from standard input)");
            // A word with control characters is left out of the message so that the error stays
            // one line.
            const std::string got = has_control_character(words[i]) ? "" : ", got '" + words[i] + "'";
            return error("the value of " + std::string(names[n]) + " must not begin with '-'" + got);
        }
    }

    options o;
    o.basic_only = basic_only;
    o.who.domain = joined(0);
    o.who.password = joined(2);
    o.who.user = joined(3);
    o.password_words = *values[2];
    // Only the exact value "-" turns this on, and the check at 524 allows it only as -p's single
    // word.
    o.password_from_input = o.who.password == "-";
    if (!is_valid_utf8(o.who.domain) || !is_valid_utf8(o.who.user))
        return error("domain and user must be valid UTF-8 text");
    // They reach log lines ("account DOMAIN\\user"), where a line end would forge a line of its own.
    if (has_control_character(o.who.domain) || has_control_character(o.who.user))
        return error("domain and user must not contain control characters such as line ends");
    // The password is checked for UTF-8 only; unlike domain and user it may hold control
    // characters.
    if (!is_valid_utf8(o.who.password))
        return error("the password must be valid UTF-8 text");

    const std::string listen = joined(1);
    // Zero words fail here as well as several, and the joined text is shown as it was given.
    if (values[1]->size() != 1)
        return error("option -l needs one [ADDR:]PORT, got '" + listen + "'");
    std::string_view port_text = listen;
    if (listen.find(':') != std::string::npos && !split_host_port(listen, o.listen_host, port_text))
        return error("option -l needs [ADDR:]PORT, got '" + listen + "'");
    const auto listen_port = parse_port(port_text, true);
    if (!listen_port)
        return error("option -l needs a port from 0 to 65535, got '" + std::string(port_text) + "'");
    o.listen_port = *listen_port;

    // When -p comes last, a missing parent leaves a password word in its place: never echo it.
    const bool may_be_password = current == std::size_t{2};
    const std::string shown = may_be_password ? std::string{} : ", got '" + words[last] + "'";
    std::string_view parent_port;
    // A host starting with '-' is refused, as it would be an option that was taken as the parent.
    if (!split_host_port(words[last], o.parent_host, parent_port) || o.parent_host.starts_with('-'))
        return error("the parent proxy (last argument) must be HOST:PORT" + shown);
    const auto port = parse_port(parent_port, false);
    if (!port)
        return error("the parent proxy port must be 1 to 65535" + shown);
    o.parent_port = *port;
    return {std::move(o), {}};
}

// Reads fd until end of input and retries reads cut short by EINTR. It gives up early once more
// than max_password + 2 bytes have come, which leaves room for a trailing CRLF. One "\n" and then
// one "\r" are stripped, so "pw\r\n" becomes "pw", before the 1024-byte limit and the UTF-8 check
// apply.
std::optional<std::string> read_password(int fd, std::string& error) {
    constexpr std::size_t max_password = 1024;
    std::string password;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read the password from standard input: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        password.append(buffer, static_cast<std::size_t>(n));
        if (password.size() > max_password + 2) {
            error =
                "the password on standard input is longer than " + std::to_string(max_password) + " bytes";
            return std::nullopt;
        }
    }
    if (password.ends_with('\n'))
        password.pop_back();
    if (password.ends_with('\r'))
        password.pop_back();
    if (password.size() > max_password) {
        error = "the password on standard input is longer than " + std::to_string(max_password) + " bytes";
        return std::nullopt;
    }
    if (!is_valid_utf8(password)) {
        error = "the password must be valid UTF-8 text";
        return std::nullopt;
    }
    return password;
}

} // namespace brkn::ntlm
