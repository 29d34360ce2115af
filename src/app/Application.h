#pragma once

#include <QApplication>

// The application object. An error thrown out of a handler is shown in the generic error report
// and the event loop goes on, instead of ending the process.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
