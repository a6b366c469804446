/*
 * Reads the product version from an ELF executable. applicationVersion maps the file,
 * productVersionFromElf finds the note section by name through the section header table, and
 * versionFromNotes walks the records in it. Offsets and sizes found in the image go through readAt
 * or slice, which give nullopt when the range does not fit.
 */
#include "platform/exe_version.h"

#include <QFile>

#include <cstring>
#include <elf.h>

namespace kavrel {

namespace {

template <typename T> std::optional<T> readAt(const QByteArray& bytes, quint64 offset) {
    // Subtracts instead of adding, because offset + sizeof(T) could wrap around. In 100 bytes, a
    // 12-byte read at 96 fails since only 4 remain.
    if (offset > quint64(bytes.size()) || quint64(bytes.size()) - offset < sizeof(T))
        return std::nullopt;
    T value;
    // Copied because the offset need not be aligned for T.
    std::memcpy(&value, bytes.constData() + offset, sizeof(T));
    return value;
}

std::optional<QByteArray> slice(const QByteArray& bytes, quint64 offset, quint64 size) {
    if (offset > quint64(bytes.size()) || quint64(bytes.size()) - offset < size)
        return std::nullopt;
    return bytes.mid(qsizetype(offset), qsizetype(size));
}

// Rounds up to a multiple of 4: 7 gives 8, and 8 stays 8.
constexpr quint64 align4(quint64 n) {
    return (n + 3) & ~quint64(3);
}

// Name and description are each padded to 4 bytes. After a 12-byte header, a 7-byte name puts the
// description at 20, and 5 bytes of description put the next record at 28.
std::optional<QString> versionFromNotes(const QByteArray& notes) {
    quint64 at = 0;
    while (auto header = readAt<Elf64_Nhdr>(notes, at)) {
        const quint64 nameAt = at + sizeof(Elf64_Nhdr);
        const quint64 descAt = nameAt + align4(header->n_namesz);
        const auto name = slice(notes, nameAt, header->n_namesz);
        const auto desc = slice(notes, descAt, header->n_descsz);
        if (!name || !desc)
            return std::nullopt;
        // The 7 includes the terminating null, which n_namesz counts as well.
        if (header->n_type == 1 && *name == QByteArray("Kavrel", 7)) {
            const QByteArray text =
                desc->left(desc->indexOf('\0') < 0 ? desc->size() : desc->indexOf('\0'));
            if (text.isEmpty())
                return std::nullopt;
            return QString::fromUtf8(text);
        }
        at = descAt + align4(header->n_descsz);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> productVersionFromElf(const QByteArray& image) {
    const auto header = readAt<Elf64_Ehdr>(image, 0);
    // sectionAt steps by sizeof(Elf64_Shdr), so a table with another entry size is refused.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    const auto sectionAt = [&](quint64 index) {
        return readAt<Elf64_Shdr>(image, header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    const auto names = sectionAt(header->e_shstrndx);
    if (!names)
        return std::nullopt;
    for (quint64 i = 0; i < header->e_shnum; ++i) {
        const auto section = sectionAt(i);
        if (!section)
            return std::nullopt;
        // sizeof takes in the terminating null, so a longer section name that merely begins like
        // this one does not match.
        const auto name =
            slice(image, names->sh_offset + section->sh_name, sizeof(".note.kavrel.version"));
        if (!name || std::memcmp(name->constData(), ".note.kavrel.version",
                                 sizeof(".note.kavrel.version")) != 0)
            continue;
        const auto notes = slice(image, section->sh_offset, section->sh_size);
        return notes ? versionFromNotes(*notes) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> applicationVersion(const QString& executablePath) {
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Maps rather than reads: the executable is large, the note a few bytes.
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    if (!mapped)
        return std::nullopt;
    // fromRawData does not copy, so the bytes are valid only while the file is mapped; the
    // returned QString owns its text.
    const auto version =
        productVersionFromElf(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size));
    if (!version)
        return std::nullopt;
    return version->section(u'+', 0, 0);
}

} // namespace kavrel
