// Brknntlm: an HTTP proxy on loopback that forwards to a parent proxy and answers its NTLM or
// Basic authentication with the account given on the command line.
#include "command_line.hpp"
#include "ntlm_server.hpp"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* usage = R"(Usage: Brknntlm [-b] -d DOMAIN -l [ADDR:]PORT -p PASSWORD|- -u USER HOST:PORT
       Brknntlm -h | --help

An HTTP proxy on ADDR:PORT (ADDR 127.0.0.1 when left out; PORT 0 lets the system choose) that
forwards every request and CONNECT to the parent proxy HOST:PORT and answers its NTLM or Basic
authentication with the account DOMAIN\USER and PASSWORD.
  -b           answer only a Basic challenge, even when the parent offers NTLM too
  -d DOMAIN    the Windows domain (may be empty)
  -l [ADDR:]PORT  where to listen
  -p PASSWORD  the password; "-p -" reads it from standard input, which keeps it out of the
               process list
  -u USER      the user name (may be empty)
A value never begins with '-'. A bad command line ends it with exit status 2.
)";

} // namespace

int main(int argc, char** argv) {
    using namespace brkn::ntlm;
    std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && (words[0] == "-h" || words[0] == "--help")) {
        std::fputs(usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const auto parsed = parse_command_line(words);
    if (!parsed.parsed) {
        ntlm_server::log(parsed.error);
        return 2;
    }
    options opts = *parsed.parsed;
    // Keep the password out of the process list: blank its words in our own argument memory.
    for (std::size_t i : opts.password_words)
        std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
    words.clear();
    if (opts.password_from_input) {
        std::string why;
        auto password = read_password(STDIN_FILENO, why);
        if (!password) {
            ntlm_server::log(why);
            return 2;
        }
        opts.who.password = std::move(*password);
        // What handed the password over (a file in memory) is let go.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    try {
        // The server outlives the io_context: sessions still held by the context when it goes (after
        // an exception out of run()) reach back into the server as they end.
        std::optional<ntlm_server> server;
        asio::io_context io(1);
        const auto address = asio::ip::make_address(opts.listen_host);
        proxy_config config;
        config.who = std::move(opts.who);
        config.basic_only = opts.basic_only;
        config.parent_host = opts.parent_host;
        config.parent_port = opts.parent_port;
        server.emplace(io.get_executor(), tcp::endpoint(address, opts.listen_port), std::move(config));
        const auto local = server->local_endpoint();
        ntlm_server::log("listening on " + local.address().to_string() + ":" + std::to_string(local.port()) +
                         ", parent proxy " + server->parent_name() + ", account " + server->account_name());
        server->start();
        io.run();
    } catch (const std::exception& e) {
        ntlm_server::log(std::string("cannot serve: ") + e.what());
        return 1;
    }
    return 0;
}
