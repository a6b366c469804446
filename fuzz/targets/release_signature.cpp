// A release's signature file as the application reads it: whatever the bytes, it either
// refuses them with a reason or gives back the very statement the file begins with.
#include "fuzz_support.h"
#include "updates/release_statement.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The key that signed the seed in corpus/release_signature, so that the fuzzer starts
    // from a file that is accepted.
    static const QString key =
        QStringLiteral("125c3167138538a3fcd77796f3fe793641b5af67ca278a1442d13acfddadbd2c");
    const QByteArray file = fuzz::bytesOf(data, size);
    QString error;
    const std::optional<ReleaseStatement> statement = readSignatureFile(file, key, &error);
    KAVREL_FUZZ_EXPECT(statement.has_value() == error.isEmpty());
    if (statement) {
        KAVREL_FUZZ_EXPECT(isReleaseVersion(statement->version) && statement->sha256.size() == 32);
        KAVREL_FUZZ_EXPECT(file.startsWith(statementText(*statement)));
    }
    return 0;
}
