#pragma once

#include <QString>
#include <QStringList>

namespace kavrel {

// Starts `program` as a process of its own that outlives the caller: no standard input,
// output or error connected, the caller's working directory and environment inherited,
// never waited for. Returns once the process has been created: empty then, otherwise why
// it could not be.
//
// On Windows the arguments are joined with blanks into the command line as they are: the
// command interpreter reads its line by rules of its own, not the C runtime's, so the
// caller writes any quotes. Elsewhere each argument reaches the program as one word.
QString startDetached(const QString& program, const QStringList& arguments);

} // namespace kavrel
