/*
 * Cuts request text to 200 characters plus an ellipsis and masks unprintable ones for the control
 * log.
 */
#include "control/control_log.h"

namespace kavrel::brain {

Q_LOGGING_CATEGORY(controlLog, "kavrel.brain.control", QtInfoMsg)

QString printable(const QString& text) {
    QString out = text.left(200);
    for (QChar& c : out)
        if (!c.isPrint())
            c = u'?';
    return text.size() > out.size() ? out + u'…' : out;
}

} // namespace kavrel::brain
