#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

// Filled in with the containers and services cards.
QCoro::Task<> AdminDashboardState::_fetchServices() { co_return; }
QCoro::Task<> AdminDashboardState::_fetchContainers() { co_return; }

} // namespace kavrel
