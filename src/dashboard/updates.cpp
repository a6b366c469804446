#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

// Filled in with the release check.
QCoro::Task<> AdminDashboardState::_checkForUpdates() { co_return; }

} // namespace kavrel
