#pragma once

#include "ntlm_message.hpp"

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
    // "-p -": the password is read from standard input (read_password), which keeps it off the
    // command line that every local user can read.
    bool password_from_input = false;
};

struct command_line_result {
    std::optional<options> parsed;
    std::string error; // one line, never containing the password
};

// Reads: [-b] -d DOMAIN -l [ADDR:]PORT -p PASSWORD -u USER HOST:PORT, where PASSWORD "-" means read it
// from standard input.
//
// The launcher passes every value as exactly one argument (an empty value as one empty argument),
// so a domain "CORP -b" is one word and the domain. Older launchers split their command line at
// blanks, so a value may also arrive as several words (a domain "MY CORP") or as none at all (an
// empty user or password leaves "-p" followed directly by "-u"). Hence the last word is always the
// parent proxy, and an option's value is every word up to the next option, joined with one blank.
// All four options must be present; the values of -d, -p and -u may be empty. No value word may
// begin with '-' (but "-p -"), and domain and user hold no control characters.
command_line_result parse_command_line(std::span<const std::string> words);

// Reads the password for "-p -" from fd up to its end: at most 1024 bytes of UTF-8, one line end
// at the end dropped (for a person piping it in). Nothing on failure, with error saying why.
std::optional<std::string> read_password(int fd, std::string& error);

} // namespace brkn::ntlm
