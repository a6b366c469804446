#pragma once

#include <QLoggingCategory>

namespace kavrel::brain {

// Every control request and what became of it, one line each, for the journal.
Q_DECLARE_LOGGING_CATEGORY(controlLog)

// Request input as it may appear in a log line: no line breaks or control characters, bounded.
QString printable(const QString& text);

} // namespace kavrel::brain
