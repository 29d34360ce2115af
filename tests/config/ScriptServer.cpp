/*
 * A small HTTP server on the loopback interface that answers tests of proxy script lookups. serve
 * registers a canned response per path. accept buffers each socket's bytes until a blank line ends
 * the request head, then answer records the head and replies from the table, or with 404. The
 * request body is never read. Response fields can delay the reply, withhold it, omit
 * Content-Length or keep the connection open.
 */
#include "ScriptServer.h"

#include <QTcpSocket>
#include <QTimer>

ScriptServer::ScriptServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptServer::accept);
}

bool ScriptServer::start()
{
    // Port 0 lets the system choose a free port, so url is meaningful only after start succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ScriptServer::serve(const QString& path, const Response& response)
{
    m_responses.insert(path, response);
}

void ScriptServer::serveScript(const QString& path, const QByteArray& script)
{
    serve(path, {200, script, "Content-Type: application/x-ns-proxy-autoconfig\r\n"});
}

QString ScriptServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

// The prefix ends in " HTTP/", so only GET requests for exactly this path count; a path with a
// query or another method does not.
int ScriptServer::requestCount(const QString& path) const
{
    const QByteArray line = "GET " + path.toLatin1() + " HTTP/";
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const QByteArray& head) { return head.startsWith(line); }));
}

void ScriptServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Between readyRead signals, the part of an unfinished head waits in a dynamic
            // property of the socket. Bytes after a complete head stay buffered until the next
            // readyRead.
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                socket->setProperty("buffer", buffer);
                return;
            }
            socket->setProperty("buffer", buffer.sliced(end + 4));
            // The head passed on keeps the CRLF of its last line, so answer can always cut the
            // request line at the first CRLF.
            answer(socket, buffer.first(end + 2));
        });
    }
}

void ScriptServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    m_requests.append(head);
    const QList<QByteArray> requestLine = head.first(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    if (onRequest)
        onRequest(path);

    const Response response = m_responses.value(path, Response{404, "not here"});
    if (response.silent)
        return;
    const QByteArray reason = response.status == 200 ? "OK"
                              : response.status == 401 ? "Unauthorized"
                              : response.status == 404 ? "Not Found"
                                                       : "Other";
    const QByteArray message =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason + "\r\n" +
        (response.withoutLength ? QByteArray()
                                : "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n") +
        "Connection: close\r\n" + response.headers + "\r\n" + response.body;
    // The socket is the context object, so the delayed write is dropped if the socket is deleted
    // first.
    QTimer::singleShot(response.delayMilliseconds, socket, [socket, message, close = !response.keepOpen] {
        socket->write(message);
        if (close)
            socket->disconnectFromHost();
    });
}
