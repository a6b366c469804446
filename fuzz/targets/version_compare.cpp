// Two versions, the latest and the current, separated by the first line break. Whatever
// they hold, "newer" is an order: never both ways, never a version newer than itself.
#include "fuzz_support.h"
#include "updates/release_check.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const qsizetype cut = text.indexOf(u'\n');
    const QString latest = cut < 0 ? text : text.left(cut);
    const QString current = cut < 0 ? QString() : text.mid(cut + 1);
    KAVREL_FUZZ_EXPECT(!(isNewerVersion(latest, current) && isNewerVersion(current, latest)));
    KAVREL_FUZZ_EXPECT(!isNewerVersion(latest, latest));
    return 0;
}
