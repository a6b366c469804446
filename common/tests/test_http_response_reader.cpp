// The HTTP/1.1 response reader: each answer fed whole, a byte at a time and in pieces of 7,
// which must all read the same.

#include "response_reading.h"

#include <QTest>

using namespace kavrel;
using namespace Qt::StringLiterals;

namespace {

using Step = HttpResponseReader::Step;

constexpr qint64 unlimited = std::numeric_limits<qint64>::max();
enum Ending { Open, Closed }; // whether the peer closes the connection after the bytes

// The head in short: "200 length 5", "200 chunked", "200 until close", "302 length 0 location /x".
QString describe(const HttpResponseHead& head) {
    QString text = QString::number(head.status) + u' ' +
                   (head.chunked      ? u"chunked"_s
                    : head.length < 0 ? u"until close"_s
                                      : u"length "_s + QString::number(head.length));
    if (!head.location.isEmpty())
        text += u" location "_s + QString::fromLatin1(head.location);
    return text;
}

// How a reading ended: "done", "cut", "need more", or why it failed.
QString endOf(const test::ResponseReading& reading) {
    return reading.end == Step::Done       ? u"done"_s
           : reading.end == Step::Cut      ? u"cut"_s
           : reading.end == Step::NeedMore ? u"need more"_s
                                           : reading.error;
}

const QByteArray ok = "HTTP/1.1 200 OK\r\n";
const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";

QByteArray withHeader(const QByteArray& header) {
    return ok + header + "\r\n\r\n";
}

// A head of exactly `size` bytes, its blank line included.
QByteArray headOfSize(qsizetype size) {
    const QByteArray rest = "\r\nContent-Length: 0\r\n\r\n";
    return ok + "X-Filler: " + QByteArray(size - ok.size() - 10 - rest.size(), 'f') + rest;
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestHttpResponseReader : public QObject {
    Q_OBJECT

    // One row per way of feeding the answer.
    static void row(const char* name, const QByteArray& input, Ending ending, const QString& head,
                    const QByteArray& body, const QString& end, qint64 maxBodyBytes = unlimited) {
        for (const qsizetype pieceSize : {input.size(), qsizetype(1), qsizetype(7)}) {
            const QByteArray how = pieceSize == input.size() ? "whole"
                                   : pieceSize == 1          ? "byte by byte"
                                                             : "in pieces";
            QTest::addRow("%s, %s", name, how.constData())
                << input << qMax<qsizetype>(1, pieceSize) << ending << maxBodyBytes << head << body
                << end;
        }
    }

private Q_SLOTS:
    void read_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qsizetype>("pieceSize");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<qint64>("maxBodyBytes");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("end");
        const QString badHead = u"Malformed response head: "_s;
        const QString badChunks = u"Malformed chunked body: "_s;

        // Framing by length, by close, by chunks.
        row("declared length", withHeader("Content-Length: 5") + "hello", Open, u"200 length 5"_s,
            "hello", u"done"_s);
        row("bytes past the declared length are not read",
            withHeader("Content-Length: 5") + "helloHTTP/1.1 500 Oops\r\n\r\n", Open,
            u"200 length 5"_s, "hello", u"done"_s);
        row("declared length, the rest still to come", withHeader("Content-Length: 9") + "hello",
            Open, u"200 length 9"_s, "hello", u"need more"_s);
        row("closed before the declared length", withHeader("Content-Length: 9") + "hello", Closed,
            u"200 length 9"_s, "hello", u"cut"_s);
        row("no length: the body runs until close", ok + "\r\nuntil the end", Closed,
            u"200 until close"_s, "until the end", u"done"_s);
        row("no length, not closed yet", ok + "\r\nso far", Open, u"200 until close"_s, "so far",
            u"need more"_s);
        row("chunked, with extensions and trailers",
            chunked + "5;name=value\r\nhello\r\n6 ; a ; b=\"c\"\r\n world\r\n0\r\nExpires: 0\r\n"
                      "X-Checksum: abc\r\n\r\n",
            Open, u"200 chunked"_s, "hello world", u"done"_s);
        row("chunked, sizes in either case and with leading zeros",
            chunked + "a\r\n0123456789\r\n00B\r\nabcdefghijk\r\n000\r\n\r\n", Open,
            u"200 chunked"_s, "0123456789abcdefghijk", u"done"_s);
        row("bytes past the last chunk are not read", chunked + "2\r\nok\r\n0\r\n\r\ngarbage", Open,
            u"200 chunked"_s, "ok", u"done"_s);
        row("chunked, closed before the last chunk", chunked + "5\r\nhello\r\n", Closed,
            u"200 chunked"_s, "hello", u"cut"_s);
        row("chunked, closed in the trailers", chunked + "0\r\nExpires: 0\r\n", Closed,
            u"200 chunked"_s, "", u"cut"_s);

        // Heads.
        row("interim heads before the answer",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                withHeader("Content-Length: 2") + "ok",
            Open, u"200 length 2"_s, "ok", u"done"_s);
        row("204 with a declared length has no body",
            "HTTP/1.1 204 No Content\r\n"
            "Content-Length: 10\r\n\r\n0123456789",
            Open, u"204 length 0"_s, "", u"done"_s);
        row("304 with a declared length has no body",
            "HTTP/1.1 304 Not Modified\r\n"
            "Content-Length: 10\r\n\r\n",
            Open, u"304 length 0"_s, "", u"done"_s);
        row("HTTP/1.0, no reason phrase", "HTTP/1.0 200\r\nContent-Length: 0\r\n\r\n", Open,
            u"200 length 0"_s, "", u"done"_s);
        row("a redirect's location",
            "HTTP/1.1 302 Found\r\nLocation: /a\r\nlocation: /b?c=d\r\nContent-Length: 0\r\n\r\n",
            Open, u"302 length 0 location /b?c=d"_s, "", u"done"_s);
        row("names in any case, blanks around values", withHeader("cONTENT-lENGTH: \t 2 ") + "ok",
            Open, u"200 length 2"_s, "ok", u"done"_s);
        row("the same Content-Length twice and as a list",
            withHeader("Content-Length: 2\r\nContent-Length: 2, 2") + "ok", Open, u"200 length 2"_s,
            "ok", u"done"_s);
        row("closed before any byte", "", Closed, {}, "", u"cut"_s);
        row("closed within the head", ok + "Content-Len", Closed, {}, "", u"cut"_s);

        // Bad status lines, each told as soon as it is whole.
        const std::pair<const char*, QByteArray> badStatusLines[] = {
            {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n"},
            {"HTTP/2", "HTTP/2 200\r\n"},
            {"status of two digits", "HTTP/1.1 20 OK\r\n"},
            {"status of four digits", "HTTP/1.1 2000 OK\r\n"},
            {"status with a sign", "HTTP/1.1 +20 OK\r\n"},
            {"status out of range", "HTTP/1.1 600 Odd\r\n"},
            {"two blanks before the status", "HTTP/1.1  200 OK\r\n"},
            {"no blank after the status", "HTTP/1.1 200OK\r\n"},
        };
        for (const auto& [name, line] : badStatusLines)
            row(name, line, Open, {}, "", badHead + u"not an HTTP/1.x status line"_s);

        // Bad header lines.
        row("header without a colon", withHeader("Content-Length 5") + "hello", Open, {}, "",
            badHead + u"a line without a colon"_s);
        row("blank before the colon", withHeader("Content-Length : 5") + "hello", Open, {}, "",
            badHead + u"a field name that is not a token"_s);
        row("empty field name", withHeader(": 5"), Open, {}, "",
            badHead + u"a field name that is not a token"_s);
        row("folded line", withHeader("X-A: b\r\n  c"), Open, {}, "", badHead + u"a folded line"_s);
        row("line ended by LF alone", ok + "Content-Length: 0\n\r\n", Open, {}, "",
            badHead + u"a line with a stray CR, LF or NUL"_s);
        row("CR inside a line", ok + "X-A: b\rContent-Length: 0\r\n\r\n", Open, {}, "",
            badHead + u"a line with a stray CR, LF or NUL"_s);
        row("NUL inside a line", ok + QByteArray("X-A: b\0c\r\n\r\n", 12), Open, {}, "",
            badHead + u"a line with a stray CR, LF or NUL"_s);

        // Declared lengths and codings that cannot be read as one answer.
        const QString notLength = badHead + u"a Content-Length that is not a number of bytes"_s;
        row("negative Content-Length", withHeader("Content-Length: -5"), Open, {}, "", notLength);
        row("Content-Length in hex", withHeader("Content-Length: 0x10"), Open, {}, "", notLength);
        row("Content-Length with a sign", withHeader("Content-Length: +5"), Open, {}, "",
            notLength);
        row("Content-Length with garbage", withHeader("Content-Length: 5 apples"), Open, {}, "",
            notLength);
        row("empty Content-Length", withHeader("Content-Length:"), Open, {}, "", notLength);
        row("Content-Length past 64 bits", withHeader("Content-Length: 99999999999999999999"), Open,
            {}, "", notLength);
        row("two different Content-Lengths", withHeader("Content-Length: 5\r\nContent-Length: 6"),
            Open, {}, "", badHead + u"two different Content-Lengths"_s);
        row("a list of different Content-Lengths", withHeader("Content-Length: 5, 6"), Open, {}, "",
            badHead + u"two different Content-Lengths"_s);
        row("Content-Length and chunked",
            withHeader("Content-Length: 5\r\nTransfer-Encoding: chunked") +
                "5\r\nhello\r\n0\r\n\r\n",
            Open, {}, "", badHead + u"both Content-Length and Transfer-Encoding"_s);
        row("a coding other than chunked", withHeader("Transfer-Encoding: gzip, chunked"), Open, {},
            "", badHead + u"a transfer coding other than chunked"_s);
        row("chunked twice", withHeader("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked"),
            Open, {}, "", badHead + u"a transfer coding other than chunked"_s);

        // Bad chunks.
        const QString notSize = badChunks + u"a chunk size that is not a hex number"_s;
        row("chunk size not hex", chunked + "xyz\r\n", Open, u"200 chunked"_s, "", notSize);
        row("negative chunk size", chunked + "-1\r\n", Open, u"200 chunked"_s, "", notSize);
        row("chunk size with 0x", chunked + "0x5\r\nhello\r\n", Open, u"200 chunked"_s, "",
            notSize);
        row("chunk size past 64 bits", chunked + "FFFFFFFFFFFFFFFFF\r\n", Open, u"200 chunked"_s,
            "", notSize);
        row("empty chunk-size line", chunked + "\r\n", Open, u"200 chunked"_s, "", notSize);
        row("chunk size then garbage", chunked + "5 x\r\nhello\r\n", Open, u"200 chunked"_s, "",
            notSize);
        row("a chunk longer than its size", chunked + "3\r\nabcdef\r\n0\r\n\r\n", Open,
            u"200 chunked"_s, "abc", badChunks + u"a chunk not ended where its size says"_s);
        row("trailer without a colon", chunked + "0\r\nExpires\r\n\r\n", Open, u"200 chunked"_s, "",
            badChunks + u"a line without a colon"_s);

        // Size bounds: 64 KiB of head (interim heads included) and of trailers, 1 KiB a chunk line.
        row("head of 64 KiB", headOfSize(64 * 1024), Open, u"200 length 0"_s, "", u"done"_s);
        row("head a byte over 64 KiB", headOfSize(64 * 1024 + 1), Open, {}, "",
            u"Response head larger than 65536 bytes"_s);
        row("a head line without end", ok + "X-Filler: " + QByteArray(70 * 1024, 'f'), Open, {}, "",
            u"Response head larger than 65536 bytes"_s);
        row("interim heads count with the answer's",
            QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(2700) + ok + "\r\n", Open, {}, "",
            u"Response head larger than 65536 bytes"_s);
        row("trailers past 64 KiB",
            chunked + "0\r\n" + QByteArray("X-Trailer: t\r\n").repeated(5000) + "\r\n", Open,
            u"200 chunked"_s, "", u"Response trailers larger than 65536 bytes"_s);
        row("chunk-size line of 1 KiB",
            chunked + "2;" + QByteArray(1020, 'x') + "\r\nok\r\n0\r\n\r\n", Open, u"200 chunked"_s,
            "ok", u"done"_s);
        row("chunk-size line over 1 KiB",
            chunked + "2;" + QByteArray(1021, 'x') + "\r\nok\r\n0\r\n\r\n", Open, u"200 chunked"_s,
            "", badChunks + u"a chunk-size line longer than 1024 bytes"_s);

        // The body's bound.
        row("declared length at the bound", withHeader("Content-Length: 4") + "abcd", Open,
            u"200 length 4"_s, "abcd", u"done"_s, 4);
        row("declared length past the bound", withHeader("Content-Length: 5") + "abcde", Open,
            u"200 length 5"_s, "", u"The answer declares 5 bytes, more than the 4 allowed"_s, 4);
        row("a chunk past the bound", chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", Open,
            u"200 chunked"_s, "abc", u"The answer goes on past the 4 bytes allowed"_s, 4);
        row("until close, past the bound", ok + "\r\nabcde", Closed, u"200 until close"_s, "abcd",
            u"The answer goes on past the 4 bytes allowed"_s, 4);
        row("until close, at the bound", ok + "\r\nabcd", Closed, u"200 until close"_s, "abcd",
            u"done"_s, 4);
        row("no body allowed, none sent", "HTTP/1.1 204 No Content\r\n\r\n", Open,
            u"204 length 0"_s, "", u"done"_s, 0);
    }
    void read() {
        QFETCH(QByteArray, input);
        QFETCH(qsizetype, pieceSize);
        QFETCH(Ending, ending);
        QFETCH(qint64, maxBodyBytes);
        QFETCH(QString, head);
        QFETCH(QByteArray, body);
        QFETCH(QString, end);
        const test::ResponseReading reading = test::readInPieces(
            input, maxBodyBytes, ending == Closed, [pieceSize] { return pieceSize; });
        QCOMPARE(reading.heads, head.isEmpty() ? 0 : 1);
        QCOMPARE(reading.heads ? describe(reading.head) : QString(), head);
        QCOMPARE(reading.body, body);
        QCOMPARE(endOf(reading), end);
        QVERIFY(reading.endRepeats);
    }
};

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "test_http_response_reader.moc"
