// The whole unpacking of an archive into a staging directory. Whatever the archive holds,
// nothing lands beside or above the staging directory and no link is made.
#include "fuzz_support.h"
#include "updates/update_service.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

using namespace kavrel;

namespace {

// Staging sits a few levels down a private directory, so that an entry climbing out of
// it lands where this check looks.
struct Sandbox {
    QTemporaryDir root;
    QString staging = root.filePath(QStringLiteral("a/b/c/staging"));
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sandbox sandbox;
    KAVREL_FUZZ_EXPECT(sandbox.root.isValid());
    QDir(sandbox.root.path()).removeRecursively();
    KAVREL_FUZZ_EXPECT(QDir().mkpath(sandbox.staging));

    QBuffer zip;
    zip.setData(fuzz::bytesOf(data, size));
    unpackRelease(&zip, sandbox.staging);

    QDirIterator written(sandbox.root.path(),
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (written.hasNext()) {
        const QString path = written.next();
        KAVREL_FUZZ_EXPECT(!written.fileInfo().isSymLink());
        KAVREL_FUZZ_EXPECT(path.startsWith(sandbox.staging + u'/') ||
                           sandbox.staging.startsWith(path + u'/') || path == sandbox.staging);
    }
    return 0;
}
