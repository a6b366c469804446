// The version the header shows: read from the executable's own version note, cut at
// "+", and 1.0.0 whenever it cannot be read.
#include "platform/exe_version.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <elf.h>

using namespace kavrel;

namespace {

// The note the build writes, as bytes: header, owner "Kavrel", then the version text.
QByteArray versionNote(const QByteArray& version) {
    // ELF notes pad the name and the text to a multiple of four bytes, while the header holds the
    // lengths without padding. "3.0.0+rc+7" with its terminator is 11 bytes: the header says 11
    // and 12 are written.
    const auto pad4 = [](QByteArray bytes) {
        while (bytes.size() % 4)
            bytes.append('\0');
        return bytes;
    };
    // The length 7 takes in the terminating zero, which a note's name size has to count.
    const QByteArray name("Kavrel", 7);
    const QByteArray desc = version + '\0';
    Elf64_Nhdr header{Elf64_Word(name.size()), Elf64_Word(desc.size()), 1};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + pad4(name) +
           pad4(desc);
}

// Edits the given file in place. False covers a tool that is not installed, a run over 30 s, a
// crash and a non-zero exit code alike.
bool objcopy(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("objcopy"), arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

} // namespace

class TestExeVersion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheNote_data();
    void readsTheNote();
    void hostileImagesGiveNothing_data();
    void hostileImagesGiveNothing();

private:
    QTemporaryDir m_dir;
};

void TestExeVersion::initTestCase() {
    // A failure here makes Qt Test skip the remaining slots, so a missing executable is reported
    // once instead of in each row.
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(KAVREL_ADMIN_EXECUTABLE)));
}

void TestExeVersion::readsTheNote_data() {
    QTest::addColumn<QString>("change");   // what is done to a copy of the dashboard executable
    QTest::addColumn<QString>("expected"); // empty: no version

    QTest::newRow("as built") << "" << QStringLiteral(KAVREL_EXPECTED_VERSION);
    QTest::newRow("with a build number") << "2.1.0+5"
                                         << "2.1.0";
    QTest::newRow("two plus signs") << "3.0.0+rc+7"
                                    << "3.0.0";
    // The new text may be longer than the old one, so the reader has to go by the size in the note
    // and not by a fixed length.
    QTest::newRow("longer than the original") << "10.20.30-beta.1"
                                              << "10.20.30-beta.1";
    QTest::newRow("note removed") << "-"
                                  << "";
    QTest::newRow("file missing") << "missing"
                                  << "";
}

void TestExeVersion::readsTheNote() {
    QFETCH(QString, change);
    QFETCH(QString, expected);

    // Naming the copy after the data row gives each row a file of its own; the built executable
    // itself is never changed.
    const QString copy =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY(QFile::copy(QStringLiteral(KAVREL_ADMIN_EXECUTABLE), copy));
    if (change == u"-") {
        QVERIFY(objcopy({"--remove-section", ".note.kavrel.version", copy}));
    } else if (change == u"missing") {
        QVERIFY(QFile::remove(copy));
    } else if (!change.isEmpty()) {
        QFile note(m_dir.filePath("note.bin"));
        QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
        note.write(versionNote(change.toUtf8()));
        note.close();
        QVERIFY(objcopy({"--update-section", ".note.kavrel.version=" + note.fileName(), copy}));
    }

    const auto version = applicationVersion(copy);
    // No version and an empty text compare as equal here, which lets "" stand for both failing
    // rows.
    QCOMPARE(version.value_or(QString()), expected);
}

void TestExeVersion::hostileImagesGiveNothing_data() {
    QTest::addColumn<QByteArray>("image");

    QFile exe(QStringLiteral(KAVREL_ADMIN_EXECUTABLE));
    QVERIFY(exe.open(QIODevice::ReadOnly));
    const QByteArray real = exe.readAll();
    Elf64_Ehdr header;
    std::memcpy(&header, real.constData(), sizeof header);

    // Changes the header in a copy of the real image, so the edited field is the one thing wrong
    // with it.
    auto withHeader = [&](auto edit) {
        QByteArray image = real;
        Elf64_Ehdr h = header;
        edit(h);
        std::memcpy(image.data(), &h, sizeof h);
        return image;
    };
    QTest::newRow("empty") << QByteArray();
    // The explicit length keeps the bytes after the embedded zero, which would otherwise end the
    // text.
    QTest::newRow("not ELF") << QByteArray("MZ\x90\x00 this is not an ELF file at all", 36);
    QTest::newRow("header only") << real.left(sizeof(Elf64_Ehdr));
    QTest::newRow("cut before the section table") << real.left(real.size() / 2);
    // Leaves 8 bytes for a table whose single entry takes 64.
    QTest::newRow("section table past the end")
        << withHeader([&](Elf64_Ehdr& h) { h.e_shoff = Elf64_Off(real.size()) - 8; });
    // The offset is 17 below 2^64, so adding one 64-byte entry wraps round to 47. A bounds check
    // by plain addition would accept it.
    QTest::newRow("huge section table offset")
        << withHeader([](Elf64_Ehdr& h) { h.e_shoff = ~Elf64_Off(0) - 16; });
    QTest::newRow("name table index out of range")
        << withHeader([](Elf64_Ehdr& h) { h.e_shstrndx = 0xFFFF; });
    QTest::newRow("32-bit class") << withHeader(
        [](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; });
}

void TestExeVersion::hostileImagesGiveNothing() {
    QFETCH(QByteArray, image);
    QCOMPARE(productVersionFromElf(image), std::nullopt);
}

// No window is needed, so a core application object is enough.
QTEST_GUILESS_MAIN(TestExeVersion)
#include "test_exe_version.moc"
