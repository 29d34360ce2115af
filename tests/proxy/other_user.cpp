/*
 * Runs sockets as the nobody user by forking a child that drops to that uid and then either
 * connects, sends and reads, or listens and counts what arrives. Each child sends its results back
 * to the parent as raw bytes over a pipe and then exits. The parent reads that pipe against a
 * deadline, then reaps the child and kills it if it lingers. For foreign_listener, the child
 * reports its two-byte port first. It sends its counts only after the parent closes the control
 * pipe, so finish() must come after the port is read.
 */
#include "other_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace brkn::test {

namespace {

// In a forked child of a threaded process: system calls only from here on.
void put(int fd, const void* data, std::size_t size) {
    // A short write ends the child with status 5, so the parent's report comes up short and it
    // keeps its default results.
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        ::_exit(5);
}

void become_nobody() {
    // Supplementary groups and the gid are dropped while the process is still root, because once
    // the uid is nobody neither call would be allowed; any failure exits with status 3.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
        ::_exit(3);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Milliseconds from a monotonic clock, e.g. tv_sec 2, tv_nsec 345678901 gives 2000 + 345 =
    // 2345.
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Everything the child writes until it closes its end, waiting at most `wait_ms` in all.
std::string read_report(int fd, int wait_ms) {
    std::string out;
    const long give_up = now_ms() + wait_ms;
    // The time left is recomputed on each pass, so the total wait stays within wait_ms: with 8000
    // and 3000 already spent, the next poll waits at most 5000.
    for (long left; (left = give_up - now_ms()) > 0;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means every write end is closed, i.e. the child has exited, which ends the report.
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void reap(pid_t pid) {
    // About 5 s of 10 ms checks; a child still running after that is killed and waited for, so
    // none is left unreaped.
    for (int i = 0; i < 500 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        ::usleep(10000);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace

bool can_be_another_user() {
    return ::geteuid() == 0;
}

foreign_exchange exchange_as_another_user(std::uint16_t port, std::string_view request, int wait_ms) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    // If fork fails (-1), the parent skips the read and returns a default foreign_exchange with
    // nothing connected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Dropped before the socket exists, so the kernel records nobody as the connection's
        // owner.
        become_nobody();
        // The report is these two flag bytes followed by the received bytes, so the parent splits
        // at offset 2.
        char status[2] = {0, 0}; // connected, closed
        char received[4096];
        std::size_t got = 0;
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopback(port);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            status[0] = 1;
            ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
            const long give_up = now_ms() + wait_ms;
            // Reading stops when the deadline passes or the 4096-byte buffer is full, whichever
            // comes first.
            for (long left; (left = give_up - now_ms()) > 0 && got < sizeof received;) {
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                    break;
                const ssize_t n = ::recv(s, received + got, sizeof received - got, 0);
                // A return of 0 (orderly close) and an error (such as a reset) both count as
                // closed.
                if (n <= 0) {
                    status[1] = 1;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        }
        // The flags are written even when connect fails, so the parent gets at least two bytes
        // unless the write itself fails.
        put(pipe_fds[1], status, sizeof status);
        put(pipe_fds[1], received, got);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    foreign_exchange out;
    if (pid > 0) {
        // Five seconds beyond the child's own wait leave room for its connect, writes and exit.
        const auto report = read_report(pipe_fds[0], wait_ms + 5000);
        reap(pid);
        // A shorter report, from a child that died early, leaves all fields at their defaults.
        if (report.size() >= 2) {
            out.connected = report[0] == 1;
            out.closed = report[1] == 1;
            out.received = report.substr(2);
        }
    }
    ::close(pipe_fds[0]);
    return out;
}

foreign_listener::foreign_listener(bool defer_accept) {
    int control[2], report[2];
    if (::pipe2(control, O_CLOEXEC) != 0)
        return;
    // The first pipe is closed on failure; pid_ stays -1, so port() reports 0 and finish() returns
    // the -1 tally.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(control[1]);
        ::close(report[0]);
        become_nobody();
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose an ephemeral port, which getsockname then reads back.
        auto address = loopback(0);
        socklen_t length = sizeof address;
        const int seconds = 10;
        // Any setup failure exits with status 4 before the port is written, so the parent's port_
        // stays 0.
        if (::bind(l, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(l, 16) != 0 ||
            (defer_accept && ::setsockopt(l, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ::_exit(4);
        const std::uint16_t port = ntohs(address.sin_port);
        // Sent in host byte order; the parent copies the same two bytes into port_ on the same
        // machine.
        put(report[1], &port, sizeof port);
        // Slot 0 is the listener, slot 1 the control pipe, and the remaining 16 slots hold
        // accepted connections.
        pollfd fds[2 + 16] = {{l, POLLIN, 0}, {control[0], POLLIN, 0}};
        nfds_t count = 2;
        long tally[2] = {0, 0}; // connections, bytes
        // At most a minute, should the test never call finish().
        for (int rounds = 0; rounds < 600; ++rounds) {
            // The parent never writes to the control pipe, so any event on it (a hang-up when it
            // is closed) means it is time to report.
            if (::poll(fds, count, 100) < 0 || fds[1].revents)
                break;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ++tally[0];
                    // Connections beyond the 16 slots are still counted, but they are closed at
                    // once and never read.
                    if (count < std::size(fds))
                        fds[count++] = {c, POLLIN, 0};
                    else
                        ::close(c);
                }
            }
            for (nfds_t i = 2; i < count; ++i) {
                // Slots of closed connections keep fd -1, which poll ignores; count never shrinks,
                // so slots are not reused.
                if (fds[i].fd < 0 || !fds[i].revents)
                    continue;
                char sink[4096];
                const ssize_t n = ::recv(fds[i].fd, sink, sizeof sink, 0);
                if (n > 0) {
                    tally[1] += n;
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        put(report[1], tally, sizeof tally);
        ::_exit(0);
    }
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    report_ = report[0];
    std::string port;
    // The port first: two bytes, which the child writes at once.
    for (int i = 0; i < 2 && port.size() < 2; ++i) {
        pollfd p{report_, POLLIN, 0};
        char c[2];
        if (::poll(&p, 1, 5000) <= 0)
            break;
        // Only the missing bytes are asked for, so nothing after the port is taken from the pipe.
        const ssize_t n = ::read(report_, c, 2 - port.size());
        if (n <= 0)
            break;
        port.append(c, static_cast<std::size_t>(n));
    }
    // Without both bytes, port_ stays 0, which tests check before using the listener.
    if (port.size() == 2)
        std::memcpy(&port_, port.data(), 2);
}

foreign_listener::~foreign_listener() {
    // Safe after an explicit finish(), which sets pid_ to -1 so this call returns at once.
    finish();
}

foreign_listener::tally foreign_listener::finish() {
    tally out;
    // Covers a failed pipe or fork and a second call.
    if (pid_ <= 0)
        return out;
    // Bytes already sent are in the child's receive queues: let it read them first.
    ::usleep(200000);
    ::close(control_);
    // Reads until the child exits and closes its end.
    const auto report = read_report(report_, 5000);
    ::close(report_);
    reap(pid_);
    pid_ = -1;
    long counts[2];
    // Anything but exactly two longs leaves both counts at -1, marking that the child did not
    // report.
    if (report.size() == sizeof counts) {
        std::memcpy(counts, report.data(), sizeof counts);
        out.connections = counts[0];
        out.bytes = counts[1];
    }
    return out;
}

} // namespace brkn::test
