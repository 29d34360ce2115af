// network_window_cpu: what the Network window costs on an idle connection. The application's window
// connects to the private Tor network whose client lines are in ./dummy (the current folder is a
// staged application folder), then, for SECONDS each: the Network window closed, open, closed
// again. Each phase prints the CPU time (user + system) of this process and of its Tor as a share of
// one core. Run by bench/network-window.
#include "ChildWatch.h"
#include "Connection.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "Networkfrm.h"
#include "ui_Mainfrm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// utime + stime of another process, from /proc/PID/stat (fields 14 and 15, after the command's ')').
double childSeconds(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Sleeps in an event loop, as the application does when idle, looking at done ten times a second.
void waitUntil(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    poll.start(100);
    loop.exec();
}

void wait(int ms) {
    waitUntil([] { return false; }, ms);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    Messages::setHandler(
        [](Messages::Kind, const QString& text) { fprintf(stderr, "%s\n", qPrintable(text)); });
    TfrmMain window;
    if (!window.isReady())
        return 2;
    window.show();
    window.ui()->m_btnStart->click();
    const QString connected = QStringLiteral("Connection established successfully.");
    waitUntil([&] { return window.ui()->Label1->text() == connected; }, 180000);
    if (window.ui()->Label1->text() != connected || !window.connection()->torChild()) {
        fprintf(stderr, "network_window_cpu: not connected: %s\n", qPrintable(window.ui()->Label1->text()));
        return 2;
    }
    const pid_t tor = window.connection()->torChild()->pid();
    // Tor's first minutes after bootstrap hold directory fetches and circuit building.
    wait(20000);

    const auto phase = [&](const char* name) {
        const double app0 = processSeconds();
        const double tor0 = childSeconds(tor);
        QElapsedTimer clock;
        clock.start();
        wait(seconds * 1000);
        const double wall = clock.elapsed() / 1000.0;
        printf("%-22s application %.2f%% of a core, its Tor %.2f%% (%.0f s)\n", name,
               100 * (processSeconds() - app0) / wall, 100 * (childSeconds(tor) - tor0) / wall, wall);
        fflush(stdout);
    };
    phase("window never opened");
    window.ui()->m_muiNetwork->trigger();
    wait(2000);
    phase("window open");
    window.networkWindow()->close();
    wait(2000);
    phase("window closed again");
    window.m_btnStopClick();
    return 0;
}
