// Tor's control protocol as read from the socket: replies framed from any split of the bytes
// (Tor's own examples), the words and quoted strings of a line, SAFECOOKIE's hashes, and a hostile
// stream that must end in an error, not in growth or a crash.
#include "ControlLine.h"
#include "ControlReplyReader.h"
#include "SafeCookie.h"

#include <QTest>

namespace {

// Tor's examples: a data reply among mid lines, PROTOCOLINFO, and an event.
const QByteArray Stream =
    "250+desc/name/moria=\r\n"
    "[Descriptor for moria]\r\n"
    "..hidden dot\r\n"
    ".\r\n"
    "250-version=Tor 0.1.1.0-alpha-cvs\r\n"
    "250 OK\r\n"
    "250-PROTOCOLINFO 1\r\n"
    "250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/home/user/.tor/control_auth_cookie\"\r\n"
    "250-VERSION Tor=\"0.2.0.5-alpha\"\r\n"
    "250 OK\r\n"
    "650 STATUS_CLIENT NOTICE CIRCUIT_NOT_ESTABLISHED REASON=CLOCK_JUMPED\r\n";

} // namespace

class ControlProtocolTest : public QObject {
    Q_OBJECT

private slots:
    // Feeds the same stream in steps of 1 byte, 7 bytes and all at once. Each feed must be
    // accepted, and the three replies must come out alike every time.
    void repliesFramedFromAnySplit() {
        // Byte by byte and in one piece give the same replies.
        for (const qsizetype step : {qsizetype(1), qsizetype(7), Stream.size()}) {
            ControlReplyReader reader;
            for (qsizetype i = 0; i < Stream.size(); i += step)
                QVERIFY(reader.feed(Stream.mid(i, step)));
            const auto data = reader.next();
            QVERIFY(data);
            QCOMPARE(data->status, 250);
            // Three lines: the '250+' line with its data block, the '250-' mid line and the
            // closing '250 OK'.
            QCOMPARE(data->lines.size(), 3);
            QCOMPARE(data->lines[0].text, QByteArray("desc/name/moria="));
            // In the data block CR LF becomes LF, the leading dot of '..hidden dot' is removed,
            // and the lone '.' line ends the block without being kept.
            QCOMPARE(data->lines[0].data, QByteArray("[Descriptor for moria]\n.hidden dot\n"));
            // A mid line has no data block, so its data is absent, not an empty byte array.
            QCOMPARE(data->lines[1].data, std::nullopt);
            QCOMPARE(data->lines[2].text, QByteArray("OK"));

            const auto info = reader.next();
            QVERIFY(info && info->isOk() && !info->isEvent());
            // lines[1] is the AUTH line. ControlLine::parse splits it into bare words and
            // KEY=value pairs and removes the quotes around COOKIEFILE.
            const auto auth = ControlLine::parse(info->lines[1].text);
            QVERIFY(auth);
            QCOMPARE(auth->words, QList<QByteArray>{"AUTH"});
            QCOMPARE(auth->values.value("METHODS"), QByteArray("COOKIE,SAFECOOKIE"));
            QCOMPARE(auth->values.value("COOKIEFILE"), QByteArray("/home/user/.tor/control_auth_cookie"));

            const auto event = reader.next();
            // Status 650 marks an asynchronous event; its bare words come before the REASON pair.
            QVERIFY(event && event->isEvent());
            const auto status = ControlLine::parse(event->firstText());
            QCOMPARE(status->words,
                     (QList<QByteArray>{"STATUS_CLIENT", "NOTICE", "CIRCUIT_NOT_ESTABLISHED"}));
            QCOMPARE(status->values.value("REASON"), QByteArray("CLOCK_JUMPED"));
            // The stream held only three complete replies, so a fourth next() finds nothing.
            QVERIFY(!reader.next());
        }
    }

    void quotedStrings() {
        // Inside quotes, the backslash escapes for a quote, a backslash, n and the octal 101
        // become '"', '\', a line feed and 'A'.
        const auto line = ControlLine::parse("K=\"a \\\"b\\\" \\\\ c\\n\\101\" L=plain");
        QVERIFY(line);
        QCOMPARE(line->values.value("K"), QByteArray("a \"b\" \\ c\nA"));
        QCOMPARE(line->values.value("L"), QByteArray("plain"));
        // An unclosed quote, an unknown escape and a string ending in a lone backslash are each
        // refused.
        QVERIFY(!ControlLine::parse("K=\"never closed"));
        QVERIFY(!ControlLine::parse("K=\"bad \\q escape\""));
        QVERIFY(!ControlLine::parse("K=\"ends in \\"));
    }

    void hostileStreamsFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no status") << QByteArray("hello\r\n");
        QTest::newRow("bad separator") << QByteArray("250*OK\r\n");
        // All lines of one reply must carry the same status code, so 250 followed by 550 is
        // refused.
        QTest::newRow("mixed codes") << QByteArray("250-a\r\n550 b\r\n");
        // MaxLineLength plus 10 bytes with no CR LF: a single feed already exceeds the line bound.
        QTest::newRow("long line") << QByteArray(ControlReplyReader::MaxLineLength + 10, 'x');
        // A valid 1000-byte mid line, fed again and again, fails only once the reply has grown
        // past its bound.
        QTest::newRow("huge reply") << QByteArray("250-") + QByteArray(1000, 'y') + "\r\n";
        // A data block that never gets its '.' line grows by each feed until it is refused.
        QTest::newRow("endless data") << QByteArray("250+k=\r\n") + QByteArray(1000, 'z') + "\r\n";
    }

    // Feeds the same bytes up to 1000 times until one feed is refused. After that the reader stays
    // failed: it reports an error text, yields no reply and refuses even a valid '250 OK'.
    void hostileStreamsFail() {
        QFETCH(QByteArray, bytes);
        ControlReplyReader reader;
        bool ok = true;
        // Repeated lines grow the reply until its bound; a long line fails on its own.
        for (int i = 0; ok && i < 1000; ++i)
            ok = reader.feed(bytes);
        QVERIFY(!ok);
        QVERIFY(reader.failed() && !reader.error().isEmpty());
        QVERIFY(!reader.next());
        QVERIFY(!reader.feed("250 OK\r\n"));
    }

    // Cookie bytes 0 to 31, a client nonce of 32 0xaa bytes and a server nonce of 32 0x55 bytes;
    // the expected hex strings are fixed results for these exact inputs.
    void safeCookieHashes() {
        // Worked out independently with Python's hmac module.
        QByteArray cookie(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i)
            cookie[i] = char(i);
        const QByteArray client(32, char(0xaa));
        const QByteArray server(32, char(0x55));
        QCOMPARE(SafeCookie::serverHash(cookie, client, server).toHex(),
                 QByteArray("5f7cb5569957c99373e329258545940f029af175da225f4a3125eebf30c24bba"));
        QCOMPARE(SafeCookie::clientHash(cookie, client, server).toHex(),
                 QByteArray("9f99f2c4b75c91123ca5c6c6e3f76a9ef7fbd9471053cbe34454a4269cc39f7c"));

        // SERVERHASH must be 64 hex digits: 64 'A's decode to 32 bytes of 0xaa, 'abc' is too
        // short, and 'g' is not hex.
        const auto challenge = SafeCookie::readChallenge("AUTHCHALLENGE SERVERHASH=" + QByteArray(64, 'A') +
                                                         " SERVERNONCE=" + server.toHex());
        QVERIFY(challenge);
        QCOMPARE(challenge->serverHash, QByteArray(32, char(0xaa)));
        QCOMPARE(challenge->serverNonce, server);
        QVERIFY(!SafeCookie::readChallenge("AUTHCHALLENGE SERVERHASH=abc SERVERNONCE=" + server.toHex()));
        QVERIFY(!SafeCookie::readChallenge("AUTHCHALLENGE SERVERHASH=" + QByteArray(64, 'g') +
                                           " SERVERNONCE=" + server.toHex()));
        // clientNonce gives a fresh value of NonceSize bytes on each call.
        QVERIFY(SafeCookie::clientNonce() != SafeCookie::clientNonce());
        QCOMPARE(SafeCookie::clientNonce().size(), SafeCookie::NonceSize);
        QVERIFY(SafeCookie::sameHash(client, client) && !SafeCookie::sameHash(client, server));
    }
};

QTEST_GUILESS_MAIN(ControlProtocolTest)
#include "ControlProtocolTest.moc"
