#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <limits>
#include <optional>

namespace kavrel {

// The head of an HTTP/1.1 answer, as far as its readers act on it.
struct HttpResponseHead {
    int status = 0; // 0 until the final head is complete
    // The body's length: as declared, 0 for an answer without content (204, 304), -1 when
    // it comes in chunks or runs until the connection closes.
    qint64 length = -1;
    bool chunked = false;
    QByteArray location; // the last Location header, as sent

    bool operator==(const HttpResponseHead&) const = default;
};

// Reads one HTTP/1.1 response from its bytes as they arrive, and holds no connection: feed()
// what came, then next() until it asks for more. The pieces the bytes come in change nothing
// of what is read, nor of where it fails.
//
// A status line "HTTP/1.x NNN reason", after any interim 1xx heads; header lines ended by
// CRLF, none folded; a Content-Length (the same value if it comes more than once) or
// "Transfer-Encoding: chunked", never both, and without either a body that runs until the
// connection closes. The heads together and the trailers are at most 64 KiB each, a chunk-size
// line at most 1 KiB. Nothing after the end of the response is read. (No answer to HEAD is
// read here: the reader cannot know its body is left out, and no one sends HEAD.)
class HttpResponseReader {
public:
    enum class Step {
        NeedMore, // everything fed is read: feed() the next bytes, or close()
        Head,     // the final head is complete: head()
        Body,     // a piece of the body: piece()
        Done,     // the response is complete
        Cut,      // the bytes ended (close()) before the response did
        Failed,   // not an HTTP/1.x response, or larger than allowed: error()
    };

    // A declared length over `maxBodyBytes` is refused before a byte of the body is given, a
    // chunk that would go past it before any of it; a body that runs until the connection
    // closes is given up to it and refused at its first byte past it.
    explicit HttpResponseReader(qint64 maxBodyBytes = std::numeric_limits<qint64>::max())
        : m_maxBodyBytes(maxBodyBytes) {}

    // The next bytes; ignored once the response is over.
    void feed(const QByteArray& bytes);
    // No more bytes will come: the peer closed the connection.
    void close() { m_closed = true; }
    // What the bytes fed so far give next. Done, Cut and Failed are final: they repeat.
    Step next();

    const HttpResponseHead& head() const { return m_head; }
    const QByteArray& piece() const { return m_piece; } // the last Body step's
    const QString& error() const { return m_error; }    // why it Failed

private:
    enum class Stage {
        StatusLine,
        Fields,
        BodyStart,
        Length,
        UntilClose,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        Done,
        Cut,
        Failed
    };

    // Each returns what the caller is told, or nothing to read on.
    std::optional<Step> advance();
    std::optional<Step> nextLine();
    std::optional<Step> statusLine(QByteArrayView line);
    std::optional<Step> headerLine(QByteArrayView line);
    std::optional<Step> headEnded();
    std::optional<Step> chunkSizeLine(QByteArrayView line);
    std::optional<Step> trailerLine(QByteArrayView line);
    Step give(qsizetype size);
    Step fail(const QString& why);
    Step malformed(const char* why);
    Step goesOnPast();

    qsizetype available() const { return m_buffer.size() - m_read; }

    qint64 m_maxBodyBytes;
    Stage m_stage = Stage::StatusLine;
    QByteArray m_buffer;
    qsizetype m_read = 0;    // of m_buffer, read already
    qsizetype m_scanned = 0; // after m_read, searched for a line's end without finding one
    bool m_closed = false;

    HttpResponseHead m_reading; // the head being read, interim ones included
    QByteArrayList m_codings;   // its transfer codings, in order
    bool m_transferEncoding = false;
    qsizetype m_fieldBytes = 0; // of the heads, or of the trailers

    HttpResponseHead m_head;
    qint64 m_left = 0;     // of the declared length or the current chunk
    qint64 m_received = 0; // of the body
    QByteArray m_piece;
    QString m_error;
};

} // namespace kavrel
