// The application as its entry runs it, with Start pressed as soon as the window is up: a process
// the signal tests can end as a logout or a kill would. With "dialog", the parent proxy dialog is
// then opened and left open, modal.
#include "Entry.h"
#include "Mainfrm.h"

#include <QTimer>

#include <cstring>

int main(int argc, char** argv) {
    const bool dialog = argc > 1 && std::strcmp(argv[1], "dialog") == 0;
    return runApplication(argc, argv, [dialog](TfrmMain& w) {
        w.m_btnStartClick();
        if (dialog)
            QTimer::singleShot(0, &w, [&w] { w.m_muiProxyClick(); });
    });
}
