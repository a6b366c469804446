// A start time as an event box shows it: the text unchanged, or "Y-MM-DD hh:mm".
#include "fuzz_support.h"
#include "util/formats.h"

#include <QRegularExpression>

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QRegularExpression shown(
        QStringLiteral(R"(^-?[0-9]+-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}$)"));
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QString display = _formatDateTime(text);
    KAVREL_FUZZ_EXPECT(display == text || shown.match(display).hasMatch());
    return 0;
}
