#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace kavrel {

// The Brain API's access token, as the dashboard's user and kavrel-brain each keep it: a file
// of its own, never part of a build (a build is what the release feed publishes). Both halves
// hold it to the same rule, so that a token one of them takes the other takes too.
struct BrainToken {
    enum class Problem {
        None,         // `value` holds the token
        Absent,       // no file (or no place for one)
        OpenToOthers, // someone besides its keepers may read it
        NotOwned,     // it, or the link to it, belongs to someone who is not a keeper
        NotRegular,   // a directory, device, pipe...
        Malformed,    // not 64 hex digits (whitespace around them aside), or larger than a token
        Unreadable,   // `detail` says why
    };
    Problem problem = Problem::Absent;
    QByteArray value;
    QString detail;
};

// Whom a token file may be open to. It must belong to `owner` (or to root, when `rootMayOwn`:
// a service's file is the administrator's), and no one but its owner and, when there is one,
// the members of `group` may read it.
struct TokenKeepers {
    unsigned owner = 0;
    bool rootMayOwn = false;
    std::optional<unsigned> group;
};

// The dashboard's: the user alone.
TokenKeepers userKeepers();

// Reads the token file at `path` (empty: none) and refuses one that others could have read.
// The file is read up to a few kilobytes, never further. On Windows, where `keepers` does not
// apply, the file is the user's when its owner is the user (or SYSTEM, or Administrators, who
// may take any file anyway) and its access list lets no one else read it, nor change the list
// or the owner; OpenToOthers says in `detail` whom it lets.
BrainToken readBrainToken(const QString& path, const TokenKeepers& keepers = userKeepers());

#ifdef Q_OS_WIN
// The rule readBrainToken holds a file to on Windows, on the security descriptor (owner and
// access list) of the file it opened: nullopt when the file is the user's alone, otherwise
// NotOwned, or OpenToOthers naming in `detail` whom it lets read it.
std::optional<BrainToken> windowsAccessRefusal(const void* securityDescriptor);
#endif

// Another secret kept by the same rules (a receiver's token): `wellFormed` judges what the
// file holds, whitespace around it aside; Malformed when it refuses it.
BrainToken readSecretFile(const QString& path, const TokenKeepers& keepers,
                          const std::function<bool(const QByteArray&)>& wellFormed);

// The bytes of the file at `path`, at most `limit` of them, or why not. Anything but a regular
// file (a FIFO, a device, a directory) is refused at once: nothing waits for a writer.
std::variant<QByteArray, QString> readRegularFile(const QString& path, qint64 limit);

// Writes `content` to `path` whole or not at all (a new file renamed over the old one), for the
// user alone: mode 0600, in a folder of mode 0700 made where there is none. On Windows the
// user and SYSTEM alone have an entry in its access list, which inherits nothing from the
// folder: one that gives others more (a copied %APPDATA%, a folder made by hand) never reaches
// it; a folder made for it is kept to the same two. Empty when written, otherwise why not.
QString writePrivateFile(const QString& path, const QByteArray& content);

// The command that makes the file at `path` the user's alone, for a refusal to name.
QString makePrivateCommand(const QString& path);

// Where the user keeps the token: kavrel-admin/brain-token in their configuration directory
// ($XDG_CONFIG_HOME or ~/.config), on Windows %APPDATA%\Kavrel Admin\brain-token.
QString defaultBrainTokenFile();

} // namespace kavrel
