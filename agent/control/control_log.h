#pragma once

#include <QLoggingCategory>

namespace kavrel::brain {

// Every control request and what became of it, one line each, for the journal.
Q_DECLARE_LOGGING_CATEGORY(controlLog)

} // namespace kavrel::brain
