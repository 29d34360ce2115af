// The staged Brknhttp executable: the application's command line, a request through it, SIGTERM,
// SIGUSR1, its usage, and refusal of bad command lines.
#include "other_user.hpp"
#include "test_servers.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

// Both fields stay at -1 when spawn cannot make its pipe.
struct child {
    pid_t pid = -1;
    int stderr_fd = -1;
};

// Starts the staged Brknhttp with args and the child's stderr sent into a pipe. O_CLOEXEC keeps
// the original pipe ends out of the exec'd program, while the dup2'd copy on fd 2 stays open. The
// child exits 127 if execv fails.
child spawn(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    const std::string program = std::string(BRKN_STAGE_DIR) + "/Brknhttp";
    // execv takes non-const char pointers; the strings live until after fork, and the child execs
    // before they go out of scope.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Exit status, or -1 when the child is still running after `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    // Polls waitpid every 10 ms and reaps the child. Death by a signal maps to 128 plus its
    // number, e.g. SIGKILL (9) gives 137.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Reads until end of file, which comes only when every write end of the pipe is closed, then
// closes fd.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Binding port 0 lets the kernel pick a free loopback port; closing the socket frees it for
// Brknhttp to take.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The application's 21 items, with the listening port and the SOCKS port moved for the test.
std::vector<std::string> application_items(std::uint16_t port, std::uint16_t socks_port) {
    std::istringstream in(
        "-- proxyAddress=\"127.0.0.1\" proxyPort=" + std::to_string(port) +
        " allowedClients=127.0.0.1 allowedPorts=1-65535 proxyName=\"localhost\" cacheIsShared=false "
        "socksParentProxy=\"localhost:" +
        std::to_string(socks_port) +
        "\" socksProxyType=socks5 chunkHighMark=33554432 diskCacheRoot=\"\" localDocumentRoot=\"\" "
        "disableLocalInterface=true disableConfiguration=true "
        "censoredHeaders=from,accept-language,x-pad,link "
        "censorReferer=maybe maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 "
        "tunnelAllowedPorts=1-65535");
    std::vector<std::string> items;
    for (std::string w; in >> w;)
        items.push_back(w);
    return items;
}

// A client of the Brknhttp just started, once it listens.
std::unique_ptr<test_client> first_client(std::uint16_t port) {
    // Makes up to 100 attempts 20 ms apart, about 2 s, and returns the last client even if it
    // never connected, so callers check connected().
    std::unique_ptr<test_client> client;
    for (int i = 0; i < 100 && !(client && client->connected()); ++i) {
        std::this_thread::sleep_for(20ms);
        client = std::make_unique<test_client>(port);
    }
    return client;
}

TEST(Brknhttp, ServesTheApplicationsCommandLineAndEndsPromptlyOnSigterm) {
    test_origin origin;
    test_socks socks;
    const auto port = free_port();
    const auto items = application_items(port, socks.port());
    ASSERT_EQ(items.size(), 21u);
    auto proc = spawn(items);
    ASSERT_GT(proc.pid, 0);

    auto client = first_client(port);
    ASSERT_TRUE(client->connected());
    client->send("GET http://site.test:" + std::to_string(origin.port()) +
                 "/x HTTP/1.1\r\nHost: site.test\r\nAccept-Language: fr\r\n\r\n");
    const auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello /x");
    // The request reached the origin through the SOCKS parent, and accept-language, one of
    // censoredHeaders, was removed on the way.
    ASSERT_EQ(socks.requests().size(), 1u);
    EXPECT_EQ(socks.requests()[0].host, "site.test");
    EXPECT_FALSE(origin.requests().at(0).header("accept-language"));

    // An open client connection does not delay the end.
    const auto sent = std::chrono::steady_clock::now();
    ::kill(proc.pid, SIGTERM);
    // SIGTERM ends the program with status 0 in under 1 s although the client connection is still
    // open, and nothing is written to stderr.
    EXPECT_EQ(wait_exit(proc.pid, 2s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    EXPECT_TRUE(drain(proc.stderr_fd).empty());
}

// One line of a child's stderr, waiting at most `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    // Reads one byte at a time after a 50 ms poll, so nothing past the newline is consumed. On
    // timeout the partial line is returned.
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    char c = 0;
    while (c != '\n' && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1 && ::read(fd, &c, 1) == 1)
            line.push_back(c);
    }
    return line;
}

TEST(Brknhttp, SitesGetCredentialsOfTheirOwnAndSigusr1NewOnes) {
    test_origin origin;
    test_socks socks;
    const auto port = free_port();
    auto items = application_items(port, socks.port());
    // Asks for SOCKS credentials per site.
    items.push_back("socksIsolation=site");
    auto proc = spawn(items);
    ASSERT_GT(proc.pid, 0);
    auto client = first_client(port);
    ASSERT_TRUE(client->connected());
    const auto request = [&] {
        client->send("GET http://www.site.test:" + std::to_string(origin.port()) +
                     "/x HTTP/1.1\r\nHost: www.site.test\r\n\r\n");
        const auto reply = client->read_reply();
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(request(), 200);
    ::kill(proc.pid, SIGUSR1);
    // SIGUSR1 yields exactly this one stderr line.
    EXPECT_EQ(read_line(proc.stderr_fd, 2s), "Brknhttp: new identity: idle upstream connections closed\n");
    // The pooled connection is gone: a new one, with the same user name and a new password.
    EXPECT_EQ(request(), 200);
    const auto seen = socks.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].user, "site.test");
    EXPECT_EQ(seen[1].user, "site.test");
    EXPECT_NE(seen[1].password, seen[0].password);

    ::kill(proc.pid, SIGTERM);
    EXPECT_EQ(wait_exit(proc.pid, 2s), 0);
    EXPECT_TRUE(drain(proc.stderr_fd).empty());
}

TEST(Brknhttp, ServesOnlyItsOwnUser) {
    if (!can_be_another_user())
        GTEST_SKIP() << "only root can connect as another user";
    test_origin origin;
    test_socks socks;
    const auto port = free_port();
    auto proc = spawn(application_items(port, socks.port()));
    ASSERT_GT(proc.pid, 0);
    auto client = first_client(port);
    ASSERT_TRUE(client->connected());

    const std::string request =
        "GET http://site.test:" + std::to_string(origin.port()) + "/x HTTP/1.1\r\nHost: site.test\r\n\r\n";
    // The foreign user's connection is accepted and then closed with nothing sent back, and
    // nothing reaches the SOCKS parent.
    const auto foreign = exchange_as_another_user(port, request);
    EXPECT_TRUE(foreign.connected);
    EXPECT_TRUE(foreign.closed);
    EXPECT_EQ(foreign.received, "");
    EXPECT_TRUE(socks.requests().empty());

    client->send(request);
    const auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    ::kill(proc.pid, SIGTERM);
    EXPECT_EQ(wait_exit(proc.pid, 2s), 0);
    const auto message = drain(proc.stderr_fd);
    // stderr must hold exactly one line: the refusal, which names the owner's uid, ending in a
    // newline.
    EXPECT_EQ(message.find("Brknhttp: refused the connection from 127.0.0.1:"), 0u) << message;
    EXPECT_NE(message.find("its socket belongs to another user (uid 65534)"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

TEST(Brknhttp, HelpPrintsTheUsageAndEndsWell) {
    for (const char* option : {"--help", "-h"}) {
        const std::string command =
            "timeout 10 '" BRKN_STAGE_DIR "/Brknhttp' " + std::string(option) + " 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_TRUE(out);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
        const int status = ::pclose(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option;
        // rfind from position 0 checks that the text starts with the usage line.
        EXPECT_EQ(text.rfind("Usage: Brknhttp [--] [name=value ...]", 0), 0u) << text;
        EXPECT_NE(text.find("serverMaxSlots=8"), std::string::npos) << text;
        EXPECT_NE(text.find("socksIsolation=site"), std::string::npos) << text;
    }
}

TEST(Brknhttp, BadCommandLinesEndAtOnceWithOneLine) {
    // Each bad command line paired with the name its error message must contain.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--", "noSuchOption=1"}, "noSuchOption"},
        {{"--", "serverSlots=many"}, "serverSlots"},
        {{"--", "maxConnectionAge=5 minutes"}, "maxConnectionAge"},
        {{"--", "proxyPort"}, "proxyPort"},
        {{"--", "socksParentProxy=192.0.2.1:9050"}, "socksParentProxy"},
        {{"--", "socksIsolation=yes"}, "socksIsolation"},
    };
    for (const auto& [args, named] : cases) {
        auto proc = spawn(args);
        ASSERT_GT(proc.pid, 0);
        const int status = wait_exit(proc.pid, 5s);
        // A program still running after 5 s is killed, and the -1 status then fails the check
        // below.
        if (status == -1)
            ::kill(proc.pid, SIGKILL);
        EXPECT_GT(status, 0) << named;
        const auto message = drain(proc.stderr_fd);
        EXPECT_NE(message.find(named), std::string::npos) << message;
        // The only newline is the last character, so the message is exactly one line.
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    }
}

} // namespace
} // namespace brkn::test
