#include "ProxyScript.h"

#include <QCoreApplication>
#include <cstdio>

// Looks up the proxy script at the URL given as the only argument, with a time limit of an hour,
// and prints the outcome: a process for tests to kill in the middle of a lookup.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    ProxyScriptLimits limits;
    limits.runMilliseconds = 60 * 60 * 1000;
    const ProxyScriptAnswer answer = LookUpProxyScript(QString::fromLocal8Bit(argv[1]), limits);
    std::printf("%s\n",
                qPrintable(answer.kind == ProxyScriptAnswer::Kind::Failed ? answer.error : answer.address));
    return 0;
}
