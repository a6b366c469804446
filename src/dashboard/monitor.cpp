/*
 * Restarts polling: the old timer is cancelled before a new one is started, so repeated calls do
 * not stack timers, and metrics are requested at once, ahead of the first tick.
 */
#include "dashboard/admin_dashboard_state.h"

namespace kavrel {

void AdminDashboardState::_startMetricsPolling()
{
    cancelTimer(_metricsTimer);
    _fetchMetrics();
    _metricsTimer = startPeriodic(_timings.metricsPeriod, [](AdminDashboardState* s) {
        s->_fetchMetrics();
        s->_fetchServices();
        s->_fetchContainers();
    });
}

// Filled in with the live-metrics and history views.
QCoro::Task<> AdminDashboardState::_fetchMetrics() { co_return; }
QCoro::Task<> AdminDashboardState::_fetchMetricsHistory() { co_return; }

} // namespace kavrel
