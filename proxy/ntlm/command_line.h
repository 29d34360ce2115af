#pragma once

#include "ntlm_message.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brkn::ntlm {

struct options {
    credentials who;
    std::string listen_host = "127.0.0.1";
    std::uint16_t listen_port = 0;
    std::string parent_host;
    std::uint16_t parent_port = 0;
    // -b: answer only a Basic challenge, even when the parent offers NTLM too. The application
    // uses it to hold a user name and password for a bridge transport, which Tor would otherwise
    // hand the login in a URI it cannot always read.
    bool basic_only = false;
    // Indexes (into the words given to parse_command_line) that carry the password, so the caller
    // can blank them in its process title.
    std::vector<std::size_t> password_words;
};

struct command_line_result {
    std::optional<options> parsed;
    std::string error; // one line, never containing the password
};

// Reads: [-b] -d DOMAIN -l [ADDR:]PORT -p PASSWORD -u USER HOST:PORT.
//
// The launcher splits its command line at blanks and passes every value unquoted, so a value
// may arrive as several words (a domain "MY CORP") or as none at all (an empty user or password
// leaves "-p" followed directly by "-u"). Hence the last word is always the parent proxy, and an
// option's value is every word up to the next option, joined with one blank. All four options
// must be present; the values of -d, -p and -u may be empty.
command_line_result parse_command_line(std::span<const std::string> words);

} // namespace brkn::ntlm
