/*
 * Runs a script inside the child process and carries requests and results across its pipes. A
 * request frame holds five fields in the fixed tag order S, U, H, L, T; a result frame holds a
 * single A or E field. evaluate installs the helpers, then loads the script, then calls
 * FindProxyForURL through a JavaScript wrapper that turns a throw into an error property. Every
 * failure therefore comes back as text in PacResult rather than as an exception.
 */
#include "PacEvaluation.h"

#include "PacFunctions.h"

#include <QJSEngine>
#include <QStringDecoder>
#include <QtEndian>
#include <array>

namespace {

// Calls FindProxyForURL so that whatever it throws comes back as a value.
const char* const CallFindProxy = R"JS(
(function (url, host) {
    if (typeof FindProxyForURL !== 'function')
        return { error: 'The script defines no function FindProxyForURL.' };
    try {
        return { answer: FindProxyForURL(url, host) };
    } catch (e) {
        return { error: 'FindProxyForURL failed: ' + String(e) };
    }
})
)JS";

// Longest answer or error text sent back; UTF-8 takes at most three bytes per UTF-16 unit.
constexpr qsizetype MaxResultText = (PacEvaluation::MaxResultBytes - 5) / 3;

// decodeRequest demands exactly these tags in this order, and encodeRequest writes them that way.
constexpr char RequestTags[] = {'S', 'U', 'H', 'L', 'T'};

void appendField(QByteArray& frame, char tag, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::array<uchar, 4> length{};
    // The length counts UTF-8 bytes, not characters: "é" is written with length 2.
    qToBigEndian(static_cast<quint32>(bytes.size()), length.data());
    frame += tag;
    frame.append(reinterpret_cast<const char*>(length.data()), length.size());
    frame += bytes;
}

// The fields in order, each a tag and its text; nothing when the bytes are not whole fields of
// valid UTF-8.
std::optional<QList<std::pair<char, QString>>> readFields(const QByteArray& bytes) {
    QList<std::pair<char, QString>> fields;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5)
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at + 1);
        // The comparison is made in 64 bits, so a length near 4 GiB cannot wrap around. The field
        // must fit wholly in the bytes that remain.
        if (length > static_cast<quint64>(bytes.size() - at - 5))
            return std::nullopt;
        // A fresh decoder for each field means an invalid byte sequence is judged within that
        // field alone.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(QByteArrayView(bytes).sliced(at + 5, length));
        if (utf8.hasError())
            return std::nullopt;
        fields.append({bytes[at], std::move(text)});
        at += 5 + length;
    }
    return fields;
}

QString shortened(const QString& text) {
    // MaxResultText is (262144 - 5) / 3 = 87379. A longer text keeps 87376 units plus "...", so
    // its UTF-8 form still fits a single result frame.
    return text.size() <= MaxResultText ? text : text.left(MaxResultText - 3) + QStringLiteral("...");
}

} // namespace

namespace PacEvaluation {

PacResult evaluate(const PacRequest& request) {
    PacResult result;
    QJSEngine engine;
    const QDateTime fixed = request.time;
    // A valid request time freezes every range function's clock at that instant for the whole run.
    // An invalid one leaves PacFunctions on the current time.
    PacFunctions helpers(fixed.isValid() ? PacFunctions::Clock([fixed] { return fixed; })
                                         : PacFunctions::Clock());
    // The deadline starts counting here, so the time spent loading the script also uses up the
    // budget of the name lookups.
    helpers.setResolveDeadline(QDeadlineTimer(request.runMilliseconds));
    if (!helpers.install(engine)) {
        result.error = QStringLiteral("The proxy script helper functions cannot be set up.");
        return result;
    }
    QStringList thrown;
    // Loading runs the script's top level, which is where FindProxyForURL gets defined. thrown is
    // filled only when an exception escaped.
    const QJSValue loaded = engine.evaluate(request.script, QStringLiteral("proxy script"), 1, &thrown);
    if (!thrown.isEmpty() || loaded.isError()) {
        // lineNumber is read off the error object; a thrown value without that property gives 0.
        const int line = loaded.property(QStringLiteral("lineNumber")).toInt();
        result.error = QStringLiteral("The proxy script does not run (line %1): %2")
                           .arg(QString::number(line), shortened(loaded.toString()));
        return result;
    }
    // The wrapper text evaluates to a function. Calling it with url and host yields either {
    // answer } or { error }.
    const QJSValue call = engine.evaluate(QString::fromLatin1(CallFindProxy));
    const QJSValue outcome = call.call({request.url, request.host});
    const QJSValue answer = outcome.property(QStringLiteral("answer"));
    // The error is checked first, because an outcome carrying an error has no answer and would
    // otherwise be reported as a non-text answer. An over-long answer is refused rather than
    // shortened.
    if (outcome.hasProperty(QStringLiteral("error")))
        result.error = shortened(outcome.property(QStringLiteral("error")).toString());
    else if (!answer.isString())
        result.error =
            QStringLiteral("FindProxyForURL answered %1, not a text.").arg(shortened(answer.toString()));
    else if (answer.toString().size() > MaxResultText)
        result.error =
            QStringLiteral("FindProxyForURL answered a text longer than %1 characters.").arg(MaxResultText);
    else
        result.answer = answer.toString();
    return result;
}

QByteArray encodeRequest(const PacRequest& request) {
    QByteArray frame;
    appendField(frame, 'S', request.script);
    appendField(frame, 'U', request.url);
    appendField(frame, 'H', request.host);
    appendField(frame, 'L', QString::number(request.runMilliseconds));
    // An empty text stands for the real clock; decodeRequest then leaves the time invalid.
    appendField(frame, 'T', request.time.isValid() ? request.time.toString(Qt::ISODateWithMs) : QString());
    return frame;
}

std::optional<PacRequest> decodeRequest(const QByteArray& bytes) {
    const auto fields = readFields(bytes);
    // Any frame that is not exactly five fields in the S, U, H, L, T order is refused, so an extra
    // or missing field cannot shift the values.
    if (!fields || fields->size() != qsizetype(std::size(RequestTags)))
        return std::nullopt;
    for (qsizetype i = 0; i < fields->size(); ++i) {
        if (fields->at(i).first != RequestTags[i])
            return std::nullopt;
    }
    PacRequest request;
    request.script = fields->at(0).second;
    request.url = fields->at(1).second;
    request.host = fields->at(2).second;
    bool ok = false;
    // toInt fails on text that is not a whole number, and a negative run time is refused as well.
    request.runMilliseconds = fields->at(3).second.toInt(&ok);
    if (!ok || request.runMilliseconds < 0)
        return std::nullopt;
    if (!fields->at(4).second.isEmpty()) {
        request.time = QDateTime::fromString(fields->at(4).second, Qt::ISODateWithMs);
        if (!request.time.isValid())
            return std::nullopt;
    }
    return request;
}

QByteArray encodeResult(const PacResult& result) {
    QByteArray frame;
    // The text is shortened here too, so a long thrown message still fits one frame. An answer is
    // sent even when error is also set.
    if (result.answer)
        appendField(frame, 'A', shortened(*result.answer));
    else
        appendField(frame, 'E', shortened(result.error));
    return frame;
}

std::optional<PacResult> decodeResult(const QByteArray& bytes) {
    // This is checked before parsing. The parent reads at most one byte past the limit, and such
    // output is refused whole.
    if (bytes.size() > MaxResultBytes)
        return std::nullopt;
    const auto fields = readFields(bytes);
    if (!fields || fields->size() != 1)
        return std::nullopt;
    PacResult result;
    const auto& [tag, text] = fields->first();
    // Any other tag fails the whole frame, so an unknown field is never taken for an error
    // message.
    if (tag == 'A')
        result.answer = text;
    else if (tag == 'E')
        result.error = text;
    else
        return std::nullopt;
    return result;
}

} // namespace PacEvaluation
