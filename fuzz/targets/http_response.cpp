// Any bytes as an HTTP/1.1 answer through the response reader, whole and in pieces: it never
// crashes, keeps its promises about the body, and reads the same whatever the pieces.
#include "fuzz_support.h"
#include "response_reading.h"

#include <QHash>

#include <limits>

using namespace kavrel;
using Step = HttpResponseReader::Step;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = kavrel::fuzz::bytesOf(data, size);
    // The pieces and the body's bound come from the input itself, so that the seeds are
    // answers as a server sends them.
    std::size_t state = qHashBits(data, size) | 1;
    const auto random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const qint64 maxBodyBytes =
        random() % 2 ? std::numeric_limits<qint64>::max() : qint64(random() % 512);
    const test::ResponseReading whole =
        test::readInPieces(input, maxBodyBytes, true, [all = input.size()] { return all; });
    const test::ResponseReading split = test::readInPieces(input, maxBodyBytes, true, [&random] {
        return qsizetype(random() % 4 == 0 ? 1 : 1 + random() % 300);
    });

    KAVREL_FUZZ_EXPECT(whole.heads <= 1);
    KAVREL_FUZZ_EXPECT(whole.endRepeats);            // an end is final
    KAVREL_FUZZ_EXPECT(whole.end != Step::NeedMore); // the stream was closed
    KAVREL_FUZZ_EXPECT(whole.body.size() <= maxBodyBytes);
    if (whole.head.length >= 0)
        KAVREL_FUZZ_EXPECT(whole.body.size() <= whole.head.length);
    if (whole.end == Step::Done && whole.head.length >= 0)
        KAVREL_FUZZ_EXPECT(whole.body.size() == whole.head.length);
    if (whole.end != Step::Failed)
        KAVREL_FUZZ_EXPECT(whole.error.isEmpty());

    KAVREL_FUZZ_EXPECT(split.endRepeats);
    KAVREL_FUZZ_EXPECT(split.heads == whole.heads);
    KAVREL_FUZZ_EXPECT(split.head == whole.head);
    KAVREL_FUZZ_EXPECT(split.body == whole.body);
    KAVREL_FUZZ_EXPECT(split.end == whole.end);
    KAVREL_FUZZ_EXPECT(split.error == whole.error);
    return 0;
}
