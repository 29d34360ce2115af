#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

class QSslConfiguration;

// A small HTTP server on 127.0.0.1 for the lookup's tests. It runs in the test's thread, so it only
// answers while an event loop runs there; the lookup's own waiting loop is one.
class ScriptServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        Response(int status = 200, QByteArray body = {}, QByteArray headers = {})
            : status(status)
            , body(std::move(body))
            , headers(std::move(headers)) {}

        int status;
        QByteArray body;
        QByteArray headers;  // extra header lines, each ending in "\r\n"
        bool silent = false; // read the request and never answer
        int delayMilliseconds = 0;
        bool withoutLength = false; // the body ends where the connection does
        bool keepOpen = false;      // and the connection is never closed: an endless body
    };

    explicit ScriptServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1, speaking TLS with the given configuration if there is one.
    bool start(const QSslConfiguration* tls = nullptr);
    void serve(const QString& path, const Response& response);
    void serveScript(const QString& path, const QByteArray& script);
    QString url(const QString& path) const;

    // Every request head received so far, in order.
    const QList<QByteArray>& requests() const { return m_requests; }
    int requestCount(const QString& path) const;

    // Called with each request's path when its head has arrived, before the answer.
    std::function<void(const QString&)> onRequest;

private:
    void accept();
    void answer(class QTcpSocket* socket, const QByteArray& head);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QString, Response> m_responses;
    QList<QByteArray> m_requests;
};
