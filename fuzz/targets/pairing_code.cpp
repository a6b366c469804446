// The pairing code an owner pastes into the dashboard. The input is read two ways: as a code
// as pasted, and (with its first byte set) as the parts of a pairing to format and read back,
// since a random code almost never carries its own check.
#include "brain_pairing.h"
#include "fuzz_support.h"

#include <QList>

#include <algorithm>
#include <cctype>

using namespace kavrel;

namespace {

bool isHex(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// What a code that reads gives: a pin of 32 bytes, a token of 64 hex digits (in the case the
// Brain's token file holds them), a name with no separator in it; and its own format reads
// back as the same pairing.
void expectSound(const BrainPairing& pairing) {
    KAVREL_FUZZ_EXPECT(pairing.pin.size() == 32);
    KAVREL_FUZZ_EXPECT(pairing.token.size() == 64 && isHex(pairing.token));
    KAVREL_FUZZ_EXPECT(!pairing.name.isEmpty() && !pairing.name.contains(u':'));
    const QString again = BrainPairing::format(pairing);
    BrainPairing::Problem problem = BrainPairing::Problem::Damaged;
    const auto reread = BrainPairing::parse(again, &problem);
    KAVREL_FUZZ_EXPECT(reread && problem == BrainPairing::Problem::None);
    KAVREL_FUZZ_EXPECT(reread->name == pairing.name && reread->pin == pairing.pin &&
                       reread->token == pairing.token);
    KAVREL_FUZZ_EXPECT(BrainPairing::format(*reread) == again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    BrainPairing::Problem problem = BrainPairing::Problem::None;
    const QString code = QString::fromUtf8(input);
    if (const auto pairing = BrainPairing::parse(code, &problem)) {
        KAVREL_FUZZ_EXPECT(problem == BrainPairing::Problem::None);
        expectSound(*pairing);
        // A code written as it is formatted is that format, to the character.
        if (code.trimmed() == code && code == code.toLower())
            KAVREL_FUZZ_EXPECT(BrainPairing::format(*pairing) == code);
    } else {
        KAVREL_FUZZ_EXPECT(problem != BrainPairing::Problem::None);
    }

    // Name, pin and token from the input's lines: whatever of them format writes, parse
    // either refuses or reads back as written.
    if (size == 0 || !(data[0] & 1))
        return 0;
    const QList<QByteArray> parts = input.mid(1).split('\n');
    const BrainPairing made{QString::fromUtf8(parts.value(0)),
                            QByteArray::fromHex(parts.value(1)).leftJustified(32, '\0', true),
                            parts.value(2)};
    if (const auto read = BrainPairing::parse(BrainPairing::format(made))) {
        expectSound(*read);
        KAVREL_FUZZ_EXPECT(read->name == made.name && read->pin == made.pin);
    }
    return 0;
}
