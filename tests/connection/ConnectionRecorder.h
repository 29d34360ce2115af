/*
 * Builds a Connection on the paths that prepareWorkPaths gives and connects a lambda to each of
 * its signals, keeping what each one carries in public members that the tests read directly.
 * States, status texts and log lines are appended in the order they are emitted. Progress, the end
 * reason and the balloon keep only the latest value, and ends counts the ended signals. Error
 * messages go into a list the caller owns, and state() reads the last recorded state, which is
 * Standby before any.
 */
#pragma once

// A Connection with the paths a window would give it, and a record of everything it tells.
#include "Connection.h"
#include "WorkPath.h"

#include <QStringList>
#include <QTest>
#include <QTimer>

class ConnectionRecorder {
public:
    // messages: where the message boxes the user would see go.
    explicit ConnectionRecorder(QStringList* messages) {
        QString error;
        const auto paths = prepareWorkPaths(&error);
        // When prepareWorkPaths fails, setPaths is not called and workPath stays empty.
        if (paths) {
            workPath = paths->workPath;
            connection.setPaths(paths->workPath, paths->iniFile);
        }
        QObject::connect(&connection, &Connection::stateChanged,
                         [this](Connection::State s) { states << s; });
        QObject::connect(&connection, &Connection::statusText,
                         [this](const QString& text) { statuses << text; });
        QObject::connect(&connection, &Connection::progress, [this](int position) { progress = position; });
        QObject::connect(&connection, &Connection::logLine, [this](const QString& line) { log << line; });
        QObject::connect(&connection, &Connection::ended,
                         [this](const QString& reason, const QString& balloon) {
                             endReason = reason;
                             endBalloon = balloon;
                             ++ends;
                         });
        // Only the pointer is captured, so the caller's list must outlive the recorder.
        QObject::connect(&connection, &Connection::errorMessage,
                         [messages](const QString& text) { *messages << text; });
    }

    // As the window's destructor: every ending stops the connection.
    ~ConnectionRecorder() { connection.stop(); }

    Connection::State state() const { return states.isEmpty() ? Connection::State::Standby : states.last(); }
    bool isStandby() const {
        // The Standby state is not enough on its own: the connect timer must be stopped as well.
        return state() == Connection::State::Standby && !connection.connectTimer()->isActive();
    }
    QString logText() const { return log.join(u'\n'); }

    Connection connection;
    QString workPath;
    QList<Connection::State> states;
    QStringList statuses;
    // Stays -1 until the first progress signal.
    int progress = -1;
    QStringList log;
    QString endReason;
    QString endBalloon;
    int ends = 0;
};
