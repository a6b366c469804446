#pragma once

#include <QByteArray>
#include <QString>

namespace kavrel {

// The Brain API's access token as the user keeps it: a file of their own, never part of
// the build (a build is what the release feed publishes).
struct BrainToken {
    enum class Problem {
        None,         // `value` holds the token
        Absent,       // no file (or no place for one): requests go without a token
        OpenToOthers, // other users may read it
        NotOwned,     // it, or the link to it, belongs to another user
        NotRegular,   // a directory, device, pipe...
        Malformed,    // not 64 hex digits (whitespace around them aside), or larger than a token
        Unreadable,   // `detail` says why
    };
    Problem problem = Problem::Absent;
    QByteArray value;
    QString detail;
};

// Reads the token file at `path` (empty: none) and refuses one that others could have read.
// The file is read up to a few kilobytes, never further.
BrainToken readBrainToken(const QString& path);

// Where the user keeps the token: kavrel-admin/brain-token in their configuration directory
// ($XDG_CONFIG_HOME or ~/.config), on Windows %APPDATA%\Kavrel Admin\brain-token, which
// the default ACLs keep to its user.
QString defaultBrainTokenFile();

} // namespace kavrel
