#pragma once

#include "http_response_reader.h"

// What a reader makes of an answer's bytes fed in pieces: the reader's suite and its fuzz
// target read answers alike, to compare the readings of one answer cut in different pieces.
namespace kavrel::test {

struct ResponseReading {
    int heads = 0; // Head steps: one at the most
    HttpResponseHead head;
    QByteArray body;
    HttpResponseReader::Step end = HttpResponseReader::Step::NeedMore;
    QString error;
    bool endRepeats = false; // next() once more says the same
};

// Feeds `bytes` in pieces of `pieceSize()` bytes, reading all it can after each, the pieces
// past the answer's end too; then closes the stream when `closes`.
template <typename PieceSize>
ResponseReading readInPieces(const QByteArray& bytes, qint64 maxBodyBytes, bool closes,
                             PieceSize pieceSize) {
    using Step = HttpResponseReader::Step;
    HttpResponseReader reader(maxBodyBytes);
    ResponseReading reading;
    const auto drain = [&] {
        for (;;) {
            const Step step = reader.next();
            if (step == Step::Head) {
                ++reading.heads;
                reading.head = reader.head();
            } else if (step == Step::Body) {
                reading.body += reader.piece();
            } else {
                return step;
            }
        }
    };
    reading.end = drain();
    for (qsizetype at = 0, size = 0; at < bytes.size(); at += size) {
        size = pieceSize();
        reader.feed(bytes.mid(at, size));
        reading.end = drain();
    }
    if (closes) {
        reader.close();
        reading.end = drain();
    }
    reading.endRepeats = reader.next() == reading.end;
    reading.error = reader.error();
    return reading;
}

} // namespace kavrel::test
