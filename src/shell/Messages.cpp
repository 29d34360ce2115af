/*
 * Routes every message box through one place: a handler installed by setHandler takes each message
 * instead, and only when none is installed is a modal box shown.
 */
#include "Messages.h"

#include <QApplication>
#include <QMessageBox>

namespace {

Messages::Handler& handler() {
    static Messages::Handler instance;
    return instance;
}

} // namespace

void Messages::error(const QString& text) {
    show(Kind::Error, text);
}

void Messages::information(const QString& text) {
    show(Kind::Information, text);
}

void Messages::report(const QString& text) {
    show(Kind::Report, text);
}

void Messages::setHandler(Handler h) {
    handler() = std::move(h);
}

void Messages::show(Kind kind, const QString& text) {
    if (handler()) {
        handler()(kind, text);
        return;
    }
    // Information gets the information icon; errors and reports both get the critical one. The box
    // sits over the active window.
    const QMessageBox::Icon icon =
        kind == Kind::Information ? QMessageBox::Information : QMessageBox::Critical;
    QMessageBox box(icon, QStringLiteral("Brackenfold"), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
