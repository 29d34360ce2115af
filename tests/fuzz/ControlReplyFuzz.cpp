// Tor's control replies read from bytes a hostile socket could send: framing, and the words of
// every line.
#include "ControlLine.h"
#include "ControlReplyReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ControlReplyReader reader;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Fed in two pieces, so that a line cut anywhere is read too.
    const qsizetype half = bytes.size() / 2;
    reader.feed(bytes.left(half));
    reader.feed(bytes.mid(half));
    while (const auto reply = reader.next()) {
        for (const ControlReply::Line& line : reply->lines)
            ControlLine::parse(line.text);
    }
    return 0;
}
