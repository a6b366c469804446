// An archive entry's name as the unpacking places it: relative, "/"-separated, with no
// part that could climb out of the staging directory or name a drive.
#include "fuzz_support.h"
#include "updates/update_service.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = stagedEntryPath(QString::fromUtf8(fuzz::bytesOf(data, size)));
    if (!path)
        return 0;
    KAVREL_FUZZ_EXPECT(!path->startsWith(u'/') && !path->contains(u'\\') && !path->contains(u':'));
    if (path->isEmpty())
        return 0;
    for (const QString& part : path->split(u'/'))
        KAVREL_FUZZ_EXPECT(!part.isEmpty() && part != u"." && part != u".." &&
                           !part.endsWith(u'.') && !part.endsWith(u' '));
    return 0;
}
