#include "ScriptServer.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

ScriptServer::ScriptServer(QObject* parent)
    : QObject(parent) {}

bool ScriptServer::start(const QSslConfiguration* tls) {
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    m_tls = tls != nullptr;
    // Emitted once a connection is ready to read: for TLS, after its handshake.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptServer::accept);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

void ScriptServer::serve(const QString& path, const Response& response) {
    m_responses.insert(path, response);
}

void ScriptServer::serveScript(const QString& path, const QByteArray& script) {
    serve(path, {200, script, "Content-Type: application/x-ns-proxy-autoconfig\r\n"});
}

QString ScriptServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"),
             QString::number(m_server->serverPort()), path);
}

int ScriptServer::requestCount(const QString& path) const {
    const QByteArray line = "GET " + path.toLatin1() + " HTTP/";
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const QByteArray& head) { return head.startsWith(line); }));
}

void ScriptServer::accept() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                socket->setProperty("buffer", buffer);
                return;
            }
            socket->setProperty("buffer", buffer.sliced(end + 4));
            answer(socket, buffer.first(end + 2));
        });
    }
}

void ScriptServer::answer(QTcpSocket* socket, const QByteArray& head) {
    m_requests.append(head);
    const QList<QByteArray> requestLine = head.first(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    if (onRequest)
        onRequest(path);

    const Response response = m_responses.value(path, Response{404, "not here"});
    if (response.silent)
        return;
    const QByteArray reason = response.status == 200   ? "OK"
                              : response.status == 401 ? "Unauthorized"
                              : response.status == 404 ? "Not Found"
                                                       : "Other";
    const QByteArray message =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason + "\r\n" +
        (response.withoutLength ? QByteArray()
                                : "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n") +
        "Connection: close\r\n" + response.headers + "\r\n" + response.body;
    QTimer::singleShot(response.delayMilliseconds, socket, [socket, message, close = !response.keepOpen] {
        socket->write(message);
        if (close)
            socket->disconnectFromHost();
    });
}
