#include "brain_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QHash>
#include <QRandomGenerator>

#include <cstddef>
#include <memory>
#include <vector>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#else
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A token is 64 hex digits; anything much larger is not a token file.
constexpr qint64 maxFileBytes = 4096;

BrainToken problem(BrainToken::Problem kind, const QString& detail = {}) {
    return {kind, {}, detail};
}

// Only a well-formed token reaches a request head: no line break or other byte of a file
// can end up there. A longer one is refused rather than cut, so that what counts is always
// the whole of what the owner wrote.
BrainToken fromContent(const QByteArray& content,
                       const std::function<bool(const QByteArray&)>& wellFormed) {
    const QByteArray token = content.trimmed();
    if (content.size() > maxFileBytes || !wellFormed(token))
        return problem(BrainToken::Problem::Malformed);
    return {BrainToken::Problem::None, token, {}};
}

bool isBrainToken(const QByteArray& token) {
    return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

#ifdef Q_OS_WIN
struct LocalFreed {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <class T> using LocalMemory = std::unique_ptr<T, LocalFreed>;

struct HandleClosed {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClosed>;

QString windowsError(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const LocalMemory<wchar_t> freed(text);
    return text ? QString::fromWCharArray(text).trimmed() : u"error %1"_s.arg(code);
}

std::wstring nativeName(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A SID's bytes: two SIDs are the same when these are.
QByteArray sidBytes(PSID sid) {
    return QByteArray(static_cast<const char*>(sid), qsizetype(GetLengthSid(sid)));
}

QByteArray wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    QByteArray sid(SECURITY_MAX_SID_SIZE, 0);
    DWORD size = DWORD(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.truncate(qsizetype(size));
    return sid;
}

// The user this program runs as; empty when the process's token says none.
QByteArray processUser() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !GetTokenInformation(raw, TokenUser, buffer.data(), size, &size))
        return {};
    return sidBytes(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

QString sidText(const QByteArray& sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<char*>(sid.constData()), &text))
        return {};
    const LocalMemory<wchar_t> freed(text);
    return QString::fromWCharArray(text);
}

// "BUILTIN\Users", "Everyone"; the SID itself where no account has that name.
QString accountName(const QByteArray& sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    PSID raw = const_cast<char*>(sid.constData());
    if (!LookupAccountSidW(nullptr, raw, name, &nameSize, domain, &domainSize, &use))
        return sidText(sid);
    const QString account = QString::fromWCharArray(name, int(nameSize));
    return domainSize == 0 ? account
                           : QString::fromWCharArray(domain, int(domainSize)) + u'\\' + account;
}

// What an entry's rights come to on a file, its generic rights as the file system reads them.
ACCESS_MASK fileRights(ACCESS_MASK mask) {
    if (mask & MAXIMUM_ALLOWED)
        mask |= FILE_ALL_ACCESS;
    GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
    MapGenericMask(&mask, &files);
    return mask;
}

// Reading it, or making oneself able to (its access list, its owner).
constexpr ACCESS_MASK readingRights = FILE_READ_DATA | WRITE_DAC | WRITE_OWNER;

// The file's owner and access list judged for the user: nullopt when its owner is one of its
// keepers (the user, SYSTEM and Administrators, who may take any file anyway) and no one else
// may read it. Entries are taken in order, as Windows checks them: a deny entry takes its rights
// from the allow entries after it for the same SID, or for every SID when it is Everyone's; one
// only for what a folder's children inherit does not apply to the file.
std::optional<BrainToken> refusal(PSID owner, PACL dacl) {
    const QByteArray user = processUser();
    const QList<QByteArray> keepers{user, wellKnownSid(WinLocalSystemSid),
                                    wellKnownSid(WinBuiltinAdministratorsSid)};
    if (!owner || user.isEmpty() || !keepers.contains(sidBytes(owner)))
        return problem(BrainToken::Problem::NotOwned);
    if (!dacl)
        return problem(BrainToken::Problem::OpenToOthers, u"anyone: it has no access list"_s);
    const QByteArray everyone = wellKnownSid(WinWorldSid);
    ACCESS_MASK deniedToAll = 0;
    QHash<QByteArray, ACCESS_MASK> denied;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return problem(BrainToken::Problem::Unreadable, windowsError(GetLastError()));
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE: {
            const auto* deny = static_cast<const ACCESS_DENIED_ACE*>(ace);
            const QByteArray sid = sidBytes(PSID(&deny->SidStart));
            (sid == everyone ? deniedToAll : denied[sid]) |= fileRights(deny->Mask);
            break;
        }
        // A conditional entry may apply: taken as though it did.
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            const auto* allow = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            const QByteArray sid = sidBytes(PSID(&allow->SidStart));
            const ACCESS_MASK granted = fileRights(allow->Mask) & ~deniedToAll & ~denied.value(sid);
            if ((granted & readingRights) && !keepers.contains(sid))
                return problem(BrainToken::Problem::OpenToOthers, accountName(sid));
            break;
        }
        // Object entries belong to directory services, never to a file's list: one there is
        // not the user's doing.
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return problem(BrainToken::Problem::OpenToOthers,
                           u"an entry of a kind files do not carry"_s);
        default: // other denials, conditional ones included: they grant nothing
            break;
        }
    }
    return std::nullopt;
}

BrainToken absentOrUnreadable(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? problem(BrainToken::Problem::Absent)
               : problem(BrainToken::Problem::Unreadable, windowsError(error));
}

// Judged on the handle it is read through, so that it cannot change between look and read.
BrainToken readUsersOwn(const QString& path,
                        const std::function<bool(const QByteArray&)>& wellFormed) {
    const std::wstring name = nativeName(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return absentOrUnreadable(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return problem(BrainToken::Problem::NotRegular);
    HANDLE raw = CreateFileW(name.c_str(), FILE_READ_DATA | READ_CONTROL, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return absentOrUnreadable(GetLastError());
    const Handle file(raw);
    if (GetFileType(raw) != FILE_TYPE_DISK)
        return problem(BrainToken::Problem::NotRegular);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error = GetSecurityInfo(raw, SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
        error != ERROR_SUCCESS)
        return problem(BrainToken::Problem::Unreadable, windowsError(error));
    const LocalMemory<void> freed(descriptor);
    if (std::optional<BrainToken> refused = windowsAccessRefusal(descriptor))
        return *refused;
    // Reads at most a byte more than a token file holds: a file that grows without end is not
    // read to its end.
    QByteArray content(maxFileBytes + 1, 0);
    qsizetype filled = 0;
    while (filled < content.size()) {
        DWORD read = 0;
        if (!ReadFile(raw, content.data() + filled, DWORD(content.size() - filled), &read, nullptr))
            return problem(BrainToken::Problem::Unreadable, windowsError(GetLastError()));
        if (read == 0)
            break;
        filled += qsizetype(read);
    }
    content.truncate(filled);
    return fromContent(content, wellFormed);
}

// Full control for the user and SYSTEM, nothing for anyone else, and nothing inherited;
// `folder`: the same for what is made in it.
class PrivateAttributes {
public:
    explicit PrivateAttributes(bool folder) {
        const QByteArray user = processUser();
        if (user.isEmpty())
            return;
        const QString sddl =
            u"D:P(A;%1;FA;;;%2)(A;%1;FA;;;SY)"_s.arg(folder ? u"OICI"_s : QString(), sidText(user));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
                reinterpret_cast<const wchar_t*>(sddl.utf16()), SDDL_REVISION_1, &descriptor,
                nullptr))
            _descriptor.reset(descriptor);
        _attributes.lpSecurityDescriptor = descriptor;
    }
    // Null when the list could not be made: nothing is to be made without it.
    SECURITY_ATTRIBUTES* get() { return _descriptor ? &_attributes : nullptr; }

private:
    LocalMemory<void> _descriptor;
    SECURITY_ATTRIBUTES _attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

bool makePrivateFolder(const QString& folder) {
    PrivateAttributes attributes(true);
    return QDir().mkpath(QFileInfo(folder).absolutePath()) && attributes.get() &&
           CreateDirectoryW(nativeName(folder).c_str(), attributes.get());
}

// The new file has its list from the moment it is made, so that no one opens it before.
QString writeUsersOwn(const QString& path, const QByteArray& content) {
    const auto failed = [&](DWORD error) {
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), windowsError(error));
    };
    PrivateAttributes attributes(false);
    if (!attributes.get())
        return failed(GetLastError());
    const std::wstring target = nativeName(path);
    const std::wstring written =
        target +
        u".%1"_s.arg(QRandomGenerator::system()->generate(), 8, 16, QChar(u'0')).toStdWString();
    HANDLE raw = CreateFileW(written.c_str(), GENERIC_WRITE, 0, attributes.get(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    DWORD count = 0;
    const bool whole =
        WriteFile(raw, content.constData(), DWORD(content.size()), &count, nullptr) &&
        count == DWORD(content.size()) && FlushFileBuffers(raw);
    DWORD error = whole ? ERROR_SUCCESS : GetLastError();
    CloseHandle(raw);
    if (whole && MoveFileExW(written.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    if (whole)
        error = GetLastError();
    DeleteFileW(written.c_str());
    return failed(error);
}
#else
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads at most `limit` bytes: a file that grows without end is not read to its end.
std::optional<QByteArray> readAtMost(int fd, qint64 limit) {
    QByteArray content;
    char buffer[1024];
    while (content.size() < limit) {
        const ssize_t n = read(
            fd, buffer, size_t(std::min<qint64>(limit - content.size(), qint64(sizeof buffer))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        content.append(buffer, qsizetype(n));
    }
    return content;
}

// An open regular file, judged on what was opened (fstat), so that it cannot change between
// look and read.
struct Opened {
    int fd = -1;
    struct stat info {};
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        if (fd >= 0)
            close(fd);
    }
};

// Opens `name` for reading when it is a regular file: a device is never opened, and a FIFO
// put in its place between the look and the open is opened without waiting for a writer
// (O_NONBLOCK) and then refused. errno tells why not; ENODEV stands for "not regular".
bool openRegular(const QByteArray& name, Opened& file) {
    struct stat before {};
    if (stat(name.constData(), &before) != 0)
        return false;
    if (!S_ISREG(before.st_mode)) {
        errno = ENODEV;
        return false;
    }
    file.fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
        return false;
    if (fstat(file.fd, &file.info) != 0)
        return false;
    if (!S_ISREG(file.info.st_mode)) {
        errno = ENODEV;
        return false;
    }
    return true;
}

bool mayOwn(const TokenKeepers& keepers, uid_t uid) {
    return uid == keepers.owner || (keepers.rootMayOwn && uid == 0);
}

// Whether anyone but the keepers may read it. Whoever owns it may always make it readable,
// so an owner who is not a keeper is refused before this.
bool openToOthers(const TokenKeepers& keepers, const struct stat& info) {
    const bool groupMayRead = keepers.group && info.st_gid == *keepers.group;
    return (info.st_mode & S_IROTH) || ((info.st_mode & S_IRGRP) && !groupMayRead);
}

// Whether the keepers themselves may read it: root may read anything, but the file is judged
// for the keepers (a service's, when root checks its config), not for whoever reads it now.
bool keepersMayRead(const TokenKeepers& keepers, const struct stat& info) {
    return (info.st_uid == keepers.owner && (info.st_mode & S_IRUSR)) ||
           (keepers.group && info.st_gid == *keepers.group && (info.st_mode & S_IRGRP));
}

constexpr auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool makePrivateFolder(const QString& folder) {
    return QDir().mkpath(QFileInfo(folder).absolutePath()) &&
           QDir().mkdir(folder, userOnly | QFileDevice::ExeOwner);
}
#endif

} // namespace

#ifdef Q_OS_WIN
std::optional<BrainToken> windowsAccessRefusal(const void* securityDescriptor) {
    const auto descriptor = const_cast<void*>(securityDescriptor);
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return problem(BrainToken::Problem::Unreadable, windowsError(GetLastError()));
    // No list at all lets everyone in, as a null one does.
    return refusal(owner, present ? dacl : nullptr);
}
#endif

TokenKeepers userKeepers() {
#ifdef Q_OS_WIN
    return {};
#else
    return {geteuid(), false, std::nullopt};
#endif
}

std::variant<QByteArray, QString> readRegularFile(const QString& path, qint64 limit) {
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QByteArray content = file.read(limit + 1);
#else
    Opened file;
    if (!openRegular(QFile::encodeName(path), file))
        return errno == ENODEV ? u"not a regular file (a FIFO, device or directory)"_s
                               : systemError();
    const std::optional<QByteArray> read = readAtMost(file.fd, limit + 1);
    if (!read)
        return systemError();
    QByteArray content = *read;
#endif
    if (content.size() > limit)
        return u"larger than %1 bytes"_s.arg(limit);
    return content;
}

BrainToken readBrainToken(const QString& path, const TokenKeepers& keepers) {
    return readSecretFile(path, keepers, isBrainToken);
}

BrainToken readSecretFile(const QString& path, const TokenKeepers& keepers,
                          const std::function<bool(const QByteArray&)>& wellFormed) {
    if (path.isEmpty())
        return problem(BrainToken::Problem::Absent);
#ifdef Q_OS_WIN
    Q_UNUSED(keepers);
    return readUsersOwn(path, wellFormed);
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (lstat(name.constData(), &link) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? problem(BrainToken::Problem::Absent)
                   : problem(BrainToken::Problem::Unreadable, systemError());
    // Whoever owns a link decides where it points.
    if (S_ISLNK(link.st_mode) && !mayOwn(keepers, link.st_uid))
        return problem(BrainToken::Problem::NotOwned);
    Opened file;
    if (!openRegular(name, file)) {
        if (errno == ENODEV)
            return problem(BrainToken::Problem::NotRegular);
        return errno == ENOENT ? problem(BrainToken::Problem::Absent)
                               : problem(BrainToken::Problem::Unreadable, systemError());
    }
    if (!mayOwn(keepers, file.info.st_uid))
        return problem(BrainToken::Problem::NotOwned);
    if (openToOthers(keepers, file.info))
        return problem(BrainToken::Problem::OpenToOthers);
    if (!keepersMayRead(keepers, file.info))
        return problem(BrainToken::Problem::Unreadable,
                       u"its mode %1 lets neither its owner nor its group read it"_s.arg(
                           uint(file.info.st_mode & 07777), 4, 8, QChar(u'0')));
    const std::optional<QByteArray> content = readAtMost(file.fd, maxFileBytes + 1);
    if (!content)
        return problem(BrainToken::Problem::Unreadable, systemError());
    return fromContent(*content, wellFormed);
#endif
}

QString writePrivateFile(const QString& path, const QByteArray& content) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder) && !makePrivateFolder(folder))
        return u"%1: could not be made"_s.arg(QDir::toNativeSeparators(folder));
#ifdef Q_OS_WIN
    return writeUsersOwn(path, content);
#else
    QSaveFile file(path);
    // The temporary file takes these before a byte is in it, and the old file's looser
    // mode (a copy made by hand, say) is not carried over.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(userOnly) ||
        file.write(content) != content.size() || !file.commit())
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
    return {};
#endif
}

QString makePrivateCommand(const QString& path) {
#ifdef Q_OS_WIN
    // Back to what the folder gives, then only the user's own entry, nothing inherited.
    const QString quoted = u'"' + QDir::toNativeSeparators(path) + u'"';
    return u"icacls %1 /reset && icacls %1 /inheritance:r /grant:r \"%USERNAME%:F\""_s.arg(quoted);
#else
    // Quoted for the shell it is pasted into, unless nothing in it needs that: a space or a
    // semicolon would make it change other files, or run something else.
    static const QRegularExpression plain(u"^[A-Za-z0-9_./+-]+$"_s);
    if (plain.match(path).hasMatch())
        return u"chmod 600 "_s + path;
    return u"chmod 600 '"_s + QString(path).replace(u'\'', u"'\\''"_s) + u'\'';
#endif
}

QString defaultBrainTokenFile() {
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    return appData.isEmpty() ? QString() : appData + u"/Kavrel Admin/brain-token"_s;
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + u"/kavrel-admin/brain-token"_s;
#endif
}

} // namespace kavrel
