#pragma once

#include <QString>
#include <QStringList>

namespace kavrel {

// Starts `program` as a process of its own that outlives the caller: no standard input,
// output or error connected, the caller's working directory and environment inherited,
// never waited for. Arguments with blanks are quoted by the platform's rules. Returns
// once the process has been created: empty then, otherwise why it could not be.
QString startDetached(const QString& program, const QStringList& arguments);

} // namespace kavrel
