#include "ProxyScript.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

// Looks up the proxy script at the URL given as the first argument, with the run's time limit in
// milliseconds given as the second (an hour without one), and prints the outcome (host:port, DIRECT or why it
// failed): a process for tests to kill in the middle of a lookup, and for bench/proxy-script to time.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    ProxyScriptLimits limits;
    limits.runMilliseconds = argc == 3 ? std::atoi(argv[2]) : 60 * 60 * 1000;
    const ProxyScriptAnswer answer = LookUpProxyScript(QString::fromLocal8Bit(argv[1]), limits);
    switch (answer.kind) {
    case ProxyScriptAnswer::Kind::Proxy:
        std::printf("%s:%s\n", qPrintable(answer.address), qPrintable(answer.port));
        break;
    case ProxyScriptAnswer::Kind::Direct:
        std::printf("DIRECT\n");
        break;
    case ProxyScriptAnswer::Kind::Failed:
        std::printf("%s\n", qPrintable(answer.error));
        break;
    }
    return 0;
}
