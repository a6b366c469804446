#include "http_response_reader.h"

#include <algorithm>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A status line and headers beyond this are not an answer worth reading; nor trailers.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// A chunk-size line is a hex number and maybe an extension.
constexpr qsizetype maxChunkLineBytes = 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isTokenChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// What is wrong with a header or trailer line, or nothing when it is "name: value".
const char* fieldProblem(QByteArrayView line) {
    if (line.startsWith(' ') || line.startsWith('\t'))
        return "a folded line"; // a continuation of the line before, which readers join or not
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return "a line without a colon";
    if (colon == 0 || !std::all_of(line.begin(), line.begin() + colon, isTokenChar))
        return "a field name that is not a token";
    return nullptr;
}

} // namespace

void HttpResponseReader::feed(const QByteArray& bytes) {
    if (m_stage == Stage::Done || m_stage == Stage::Cut || m_stage == Stage::Failed || m_closed)
        return;
    if (m_read == m_buffer.size()) {
        m_buffer = bytes; // shared, not copied: a body's bytes are mostly read whole
    } else {
        m_buffer.remove(0, m_read);
        m_buffer += bytes;
    }
    m_read = 0;
}

HttpResponseReader::Step HttpResponseReader::next() {
    for (;;) {
        if (const std::optional<Step> step = advance()) {
            if (*step != Step::NeedMore || !m_closed)
                return *step;
            m_stage = Stage::Cut;
            return Step::Cut;
        }
    }
}

std::optional<HttpResponseReader::Step> HttpResponseReader::advance() {
    switch (m_stage) {
    case Stage::StatusLine:
    case Stage::Fields:
    case Stage::ChunkSize:
    case Stage::Trailers:
        return nextLine();
    case Stage::BodyStart:
        if (m_head.length > m_maxBodyBytes)
            return fail(
                u"The answer declares %1 bytes, more than the %2 allowed"_s.arg(m_head.length)
                    .arg(m_maxBodyBytes));
        m_left = m_head.length;
        m_stage = m_head.chunked       ? Stage::ChunkSize
                  : m_head.length < 0  ? Stage::UntilClose
                  : m_head.length == 0 ? Stage::Done
                                       : Stage::Length;
        return std::nullopt;
    case Stage::Length:
    case Stage::ChunkData: {
        const qsizetype size = qsizetype(qMin<qint64>(m_left, available()));
        if (size == 0)
            return Step::NeedMore;
        m_left -= size;
        if (m_left == 0)
            m_stage = m_stage == Stage::Length ? Stage::Done : Stage::ChunkEnd;
        return give(size);
    }
    case Stage::UntilClose:
        // Up to the limit, so that a body fails at the same byte whatever pieces it came in.
        if (available() > 0 && m_received == m_maxBodyBytes)
            return goesOnPast();
        if (available() > 0)
            return give(qsizetype(qMin<qint64>(available(), m_maxBodyBytes - m_received)));
        if (!m_closed)
            return Step::NeedMore;
        m_stage = Stage::Done;
        return Step::Done;
    case Stage::ChunkEnd:
        if (available() < 2)
            return Step::NeedMore;
        if (QByteArrayView(m_buffer).sliced(m_read, 2) != "\r\n")
            return malformed("a chunk not ended where its size says");
        m_read += 2;
        m_stage = Stage::ChunkSize;
        return std::nullopt;
    case Stage::Done:
        return Step::Done;
    case Stage::Cut:
        return Step::Cut;
    case Stage::Failed:
        return Step::Failed;
    }
    Q_UNREACHABLE();
}

// A line of the head, a chunk-size line or a trailer, each within its bound. A line's end is
// looked for only in the bytes not searched yet, so that a head sent a byte at a time costs
// no more to read than one sent whole.
std::optional<HttpResponseReader::Step> HttpResponseReader::nextLine() {
    const bool chunkLine = m_stage == Stage::ChunkSize;
    const qsizetype budget = chunkLine ? maxChunkLineBytes : maxHeadBytes - m_fieldBytes;
    const qsizetype window = qMin(available(), budget);
    const QByteArrayView unread = QByteArrayView(m_buffer).sliced(m_read, window);
    const qsizetype end = unread.indexOf('\n', m_scanned);
    if (end < 0) {
        m_scanned = window;
        if (window < budget)
            return Step::NeedMore;
        if (chunkLine)
            return fail(u"Malformed chunked body: a chunk-size line longer than %1 bytes"_s.arg(
                maxChunkLineBytes));
        return fail((m_stage == Stage::Trailers ? u"Response trailers larger than %1 bytes"_s
                                                : u"Response head larger than %1 bytes"_s)
                        .arg(maxHeadBytes));
    }
    m_read += end + 1;
    m_scanned = 0;
    if (!chunkLine)
        m_fieldBytes += end + 1;
    // Readers that disagree on where a line ends disagree on what the answer says.
    const QByteArrayView whole = unread.first(end + 1);
    const QByteArrayView line = whole.first(qMax<qsizetype>(0, end - 1));
    if (!whole.endsWith("\r\n") || line.contains('\r') || line.contains('\0'))
        return malformed("a line with a stray CR, LF or NUL");
    switch (m_stage) {
    case Stage::StatusLine:
        return statusLine(line);
    case Stage::Fields:
        return headerLine(line);
    case Stage::ChunkSize:
        return chunkSizeLine(line);
    default:
        return trailerLine(line);
    }
}

std::optional<HttpResponseReader::Step> HttpResponseReader::statusLine(QByteArrayView line) {
    // "HTTP/1.1 200 OK": HTTP/1 of any minor version, three digits, then a reason to ignore.
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && isDigit(line[7]) &&
                        line[8] == ' ' &&
                        std::all_of(line.begin() + 9, line.begin() + 12, isDigit) &&
                        (line.size() == 12 || line[12] == ' ');
    const int status = shaped ? line.sliced(9, 3).toInt() : 0;
    if (status < 100 || status > 599)
        return malformed("not an HTTP/1.x status line");
    m_reading = {};
    m_reading.status = status;
    m_codings.clear();
    m_transferEncoding = false;
    m_stage = Stage::Fields;
    return std::nullopt;
}

std::optional<HttpResponseReader::Step> HttpResponseReader::headerLine(QByteArrayView line) {
    if (line.isEmpty())
        return headEnded();
    if (const char* problem = fieldProblem(line))
        return malformed(problem);
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = line.first(colon);
    const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
        // Given twice, or as a list, it must say the same each time.
        for (const QByteArray& item : value.split(',')) {
            const QByteArray digits = item.trimmed();
            bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit);
            const qint64 length = ok ? digits.toLongLong(&ok) : -1;
            if (!ok)
                return malformed("a Content-Length that is not a number of bytes");
            if (m_reading.length >= 0 && length != m_reading.length)
                return malformed("two different Content-Lengths");
            m_reading.length = length;
        }
    } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
        m_transferEncoding = true;
        for (const QByteArray& item : value.split(','))
            if (const QByteArray coding = item.trimmed().toLower(); !coding.isEmpty())
                m_codings.append(coding);
    } else if (name.compare("location", Qt::CaseInsensitive) == 0) {
        m_reading.location = value;
    }
    return std::nullopt;
}

std::optional<HttpResponseReader::Step> HttpResponseReader::headEnded() {
    if (m_reading.status < 200) { // an interim head: the answer follows
        m_stage = Stage::StatusLine;
        return std::nullopt;
    }
    if (m_transferEncoding) {
        // Both at once is how one answer is read as two by readers that pick differently.
        if (m_reading.length >= 0)
            return malformed("both Content-Length and Transfer-Encoding");
        // Nothing asks for another coding, and a body in one could not be read.
        if (m_codings != QByteArrayList{"chunked"})
            return malformed("a transfer coding other than chunked");
        m_reading.chunked = true;
    }
    if (m_reading.status == 204 || m_reading.status == 304) {
        m_reading.length = 0; // an answer without content, whatever it declares
        m_reading.chunked = false;
    }
    m_head = m_reading;
    m_stage = Stage::BodyStart;
    return Step::Head;
}

std::optional<HttpResponseReader::Step> HttpResponseReader::chunkSizeLine(QByteArrayView line) {
    // Hex digits, then maybe extensions after a ';', which mean nothing here.
    const qsizetype digits = std::find_if_not(line.begin(), line.end(), isHexDigit) - line.begin();
    const QByteArrayView rest = line.sliced(digits).trimmed();
    bool ok = digits > 0 && (rest.isEmpty() || rest.startsWith(';'));
    const qint64 size = ok ? line.first(digits).toLongLong(&ok, 16) : 0;
    if (!ok)
        return malformed("a chunk size that is not a hex number");
    if (size == 0) {
        m_stage = Stage::Trailers;
        m_fieldBytes = 0;
        return std::nullopt;
    }
    if (size > m_maxBodyBytes - m_received)
        return goesOnPast();
    m_left = size;
    m_stage = Stage::ChunkData;
    return std::nullopt;
}

std::optional<HttpResponseReader::Step> HttpResponseReader::trailerLine(QByteArrayView line) {
    if (line.isEmpty()) {
        m_stage = Stage::Done;
        return Step::Done;
    }
    if (const char* problem = fieldProblem(line))
        return malformed(problem);
    return std::nullopt; // a trailer says nothing this reader acts on
}

HttpResponseReader::Step HttpResponseReader::give(qsizetype size) {
    m_piece = m_read == 0 && size == m_buffer.size() ? m_buffer : m_buffer.sliced(m_read, size);
    m_read += size;
    m_received += size;
    return Step::Body;
}

HttpResponseReader::Step HttpResponseReader::fail(const QString& why) {
    m_error = why;
    m_piece.clear();
    m_stage = Stage::Failed;
    return Step::Failed;
}

HttpResponseReader::Step HttpResponseReader::malformed(const char* why) {
    const bool inHead = m_stage == Stage::StatusLine || m_stage == Stage::Fields;
    return fail((inHead ? u"Malformed response head: "_s : u"Malformed chunked body: "_s) +
                QLatin1StringView(why));
}

HttpResponseReader::Step HttpResponseReader::goesOnPast() {
    return fail(u"The answer goes on past the %1 bytes allowed"_s.arg(m_maxBodyBytes));
}

} // namespace kavrel
