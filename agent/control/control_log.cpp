#include "control/control_log.h"

namespace kavrel::brain {

Q_LOGGING_CATEGORY(controlLog, "kavrel.brain.control", QtInfoMsg)

} // namespace kavrel::brain
